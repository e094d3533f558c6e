// The attached data reader over hand-made frames: raw blocks let each case choose where
// blocks end, what follows the frame and what is damaged.
#include <gtest/gtest.h>
#include <io.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "payload/reader.h"
#include "tests/support/attached_data.h"

namespace {

using bytes = std::string;

constexpr size_t window = 131072;

bytes pattern(size_t size, unsigned seed = 1) {
    bytes out(size, '\0');
    uint32_t state = seed;
    for (char& b : out) {
        state = state * 1103515245u + 12345u;
        b = static_cast<char>(state >> 16);
    }
    return out;
}

void open_over(const bytes& frame) {
    open_attached_data_over(reinterpret_cast<const unsigned char*>(frame.data()), frame.size());
}

// The decode message goes to standard error, which death tests match; a test's own line
// goes through the runtime's standard output, which is pointed at standard error too, so
// that the two are seen in their order. The launcher's standard output handle stays where
// it was: a line written there would not be seen.
void route_own_lines_to_stderr() {
    fflush(stdout);
    (void)_dup2(_fileno(stderr), _fileno(stdout));
}

// Every case runs with decoding in a thread ahead of the reader and with the reader
// decoding each window itself: the bytes, the failures and the decoder calls must agree.
constexpr bool decode_modes[] = {true, false};

const char* mode_name(bool ahead) { return ahead ? "decoding ahead" : "decoding in the reader"; }

TEST(Reader, ZeroBytesNeedNoRefill) {
    for (bool ahead : decode_modes) {
        attached_data_decode_ahead = ahead;
        bytes frame = make_frame(pattern(1000));
        open_over(frame);
        read_attached_data(nullptr, 0);
        EXPECT_EQ(attached_data_refill_count, 0u) << mode_name(ahead);
        char first = 0;
        read_attached_data(&first, 1);
        EXPECT_EQ(first, pattern(1000)[0]) << mode_name(ahead);
        read_attached_data(nullptr, 0);
        close_attached_data();
        EXPECT_EQ(attached_data_refill_count, 1u) << mode_name(ahead);
    }
}

TEST(Reader, DeliversEveryByteInOrderWhateverThePieces) {
    const bytes content = pattern(400000);
    // One read larger than the window, and pieces that straddle windows at odd places.
    const std::vector<std::vector<size_t>> piece_plans = {
        {200000, 200000}, {1}, {7, 3}, {1000}, {32768}, {131071, 2}, {131073}, {window, 1, window},
    };
    for (bool ahead : decode_modes) {
        attached_data_decode_ahead = ahead;
        for (const auto& plan : piece_plans) {
            bytes frame = make_frame(content);
            open_over(frame);
            bytes got(content.size(), '\0');
            size_t at = 0;
            for (size_t step = 0; at < content.size(); ++step) {
                size_t piece = std::min(plan[step % plan.size()], content.size() - at);
                read_attached_data(got.data() + at, piece);
                at += piece;
            }
            EXPECT_TRUE(got == content) << mode_name(ahead) << ", first piece " << plan[0];
            close_attached_data();
            // Every refill but the last fills the whole window.
            EXPECT_EQ(attached_data_refill_count, (content.size() + window - 1) / window)
                << mode_name(ahead) << ", first piece " << plan[0];
        }
    }
}

TEST(Reader, ContentLargerThanEveryWindowTogetherComesThroughWhole) {
    // More than the windows decoded ahead can hold, read in the launcher's pieces, with
    // an unpacking loop's pauses: the decoding side waits for windows to come back.
    const bytes content = pattern(9 * 1024 * 1024 + 12345, 4);
    bytes frame = make_frame(content);
    for (bool ahead : decode_modes) {
        attached_data_decode_ahead = ahead;
        open_over(frame);
        bytes got(content.size(), '\0');
        for (size_t at = 0; at < content.size();) {
            size_t piece = std::min<size_t>(32768, content.size() - at);
            read_attached_data(got.data() + at, piece);
            at += piece;
            if (at % (1024 * 1024) < 32768) {
                Sleep(5);
            }
        }
        close_attached_data();
        EXPECT_TRUE(got == content) << mode_name(ahead);
        EXPECT_EQ(attached_data_refill_count, (content.size() + window - 1) / window) << mode_name(ahead);
    }
}

TEST(Reader, RecordsEndAtTheEndMarker) {
    // A stream of exactly two windows, one that ends just inside a window, and one with
    // decoded bytes after its end marker, which the record loop never asks for.
    const std::vector<record> exact = {{L"app.exe", pattern(2 * window - 2 - 2 * 8 - 8 - 4), 7}};
    const std::vector<record> short_of_window = {{L"a", pattern(5), 1}, {L"dir\\b\u00e9.dll", pattern(140000), 2}};
    struct {
        const char* what;
        std::vector<record> records;
        size_t junk_after_marker;
    } cases[] = {
        {"stream of two whole windows", exact, 0},
        {"stream ending inside a window", short_of_window, 0},
        {"decoded bytes after the end marker", short_of_window, 50000},
    };
    for (bool ahead : decode_modes) {
        attached_data_decode_ahead = ahead;
        for (const auto& c : cases) {
            bytes stream = record_stream(c.records);
            bytes junk = pattern(c.junk_after_marker, 9);
            stream.insert(stream.end(), junk.begin(), junk.end());
            bytes frame = make_frame(stream);
            open_over(frame);
            std::vector<record> got = read_records();
            ASSERT_EQ(got.size(), c.records.size()) << mode_name(ahead) << ", " << c.what;
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_TRUE(got[i].name == c.records[i].name) << mode_name(ahead) << ", " << c.what;
                EXPECT_EQ(got[i].crc, c.records[i].crc) << mode_name(ahead) << ", " << c.what;
                EXPECT_TRUE(got[i].content == c.records[i].content) << mode_name(ahead) << ", " << c.what;
            }
            close_attached_data();
            EXPECT_EQ(attached_data_refill_count, (stream.size() + window - 1) / window)
                << mode_name(ahead) << ", " << c.what;
        }
    }
    EXPECT_EQ(record_stream(exact).size(), 2 * window);
}

// Raw blocks of 100,000 bytes: the first refill flushes the first block and the start of
// the second, so part of the second stays inside the decoder.
bytes two_blocks_then(const bytes& content, bool cut_after_second_block) {
    frame_shape shape;
    shape.trailer = false;
    bytes frame = make_frame(content, shape);
    if (cut_after_second_block) {
        frame.resize(6 + 2 * (3 + 100000));
    }
    return frame;
}

TEST(Reader, AFrameEndingWithItsInputDeliversEveryByte) {
    // No trailer: the frame's last byte is the input's last. The decoder keeps that byte
    // until it has handed out the rest, so a later read still finds input.
    const bytes content = pattern(200000);
    bytes frame = two_blocks_then(content, false);
    for (bool ahead : decode_modes) {
        attached_data_decode_ahead = ahead;
        open_over(frame);
        bytes got(content.size(), '\0');
        read_attached_data(got.data(), window);
        read_attached_data(got.data() + window, content.size() - window);
        EXPECT_TRUE(got == content) << mode_name(ahead);
        close_attached_data();
        EXPECT_EQ(attached_data_refill_count, 2u) << mode_name(ahead);
    }
}

TEST(ReaderDeathTest, AFrameCutShortDeliversWhatItHoldsThenFails) {
    // Cut after the second of three blocks: the first refill takes all the input and
    // fills the window, so one more refill is due and hands out the rest of block 2.
    // The byte after that is not there.
    const bytes content = pattern(300000);
    bytes frame = two_blocks_then(content, true);
    for (bool ahead : decode_modes) {
        EXPECT_EXIT(
            {
                route_own_lines_to_stderr();
                attached_data_decode_ahead = ahead;
                open_over(frame);
                bytes got(200000, '\0');
                read_attached_data(got.data(), got.size());
                if (std::equal(got.begin(), got.end(), content.begin())) {
                    fputs("200000 bytes read\n", stdout);
                    fflush(stdout);  // ahead of the launcher's line, which bypasses the runtime's buffer
                }
                read_attached_data(got.data(), 1);
            },
            testing::ExitedWithCode(2), "^200000 bytes read\nError, couldn't decode attached data.\n$")
            << mode_name(ahead);
    }
}

TEST(ReaderDeathTest, DamagedOrShortAttachedDataEndsInTheDecodeMessage) {
    const bytes stream = record_stream({{L"app.exe", pattern(150000), 5}, {L"lib\\x.dll", pattern(3000), 6}});
    frame_shape no_trailer;
    no_trailer.trailer = false;
    frame_shape cut_in_block = no_trailer;
    cut_in_block.cut_at = 6 + 3 + 100000 + 3 + 1000;
    frame_shape cut_between_blocks = no_trailer;
    cut_between_blocks.cut_at = 6 + 3 + 100000;
    // Behind a frame cut after its header, the zero fill decodes as raw block bytes:
    // two of them read as an end marker, and only the frame's unfinished end is left.
    frame_shape cut_after_header;
    cut_after_header.cut_at = 6;
    frame_shape checksummed;
    checksummed.checksum = true;
    // The record stream ends exactly with a full window, the checksum after it.
    const bytes two_windows = record_stream({{L"app.exe", pattern(2 * window - 30), 7}});
    bytes no_end_marker_stream(stream.begin(), stream.end() - 2);
    bytes bad_magic = make_frame(stream);
    bad_magic[0] ^= 0xFF;
    bytes reserved_block_type = make_frame(stream);
    reserved_block_type[6 + 2] |= 0x06;  // first block: reserved type 3
    // Decoded bytes after the end marker are never read, but the frame holding them must
    // still be whole.
    bytes junk_after_marker = stream;
    bytes junk = pattern(100000, 3);
    junk_after_marker.insert(junk_after_marker.end(), junk.begin(), junk.end());
    bytes damaged_after_marker = make_frame(junk_after_marker);
    damaged_after_marker[6 + 2 * (3 + 100000)] |= 0x06;  // third block, all past the marker

    const struct {
        const char* what;
        bytes input;
    } cases[] = {
        {"frame cut short inside a block", make_frame(stream, cut_in_block)},
        {"frame cut short between blocks", make_frame(stream, cut_between_blocks)},
        {"frame cut after its header, zero fill read as end marker", make_frame(stream, cut_after_header)},
        {"checksum mismatch", make_frame(stream, checksummed)},
        {"checksum mismatch behind a stream of whole windows", make_frame(two_windows, checksummed)},
        {"record stream without end marker", make_frame(no_end_marker_stream)},
        {"wrong magic number", bad_magic},
        {"reserved block type", reserved_block_type},
        {"damaged block after the end marker", damaged_after_marker},
        {"no input at all", {}},
    };
    for (bool ahead : decode_modes) {
        for (const auto& c : cases) {
            EXPECT_EXIT(
                {
                    attached_data_decode_ahead = ahead;
                    open_over(c.input);
                    (void)read_records();
                    close_attached_data();
                },
                testing::ExitedWithCode(2), "^Error, couldn't decode attached data.\n$")
                << mode_name(ahead) << ", " << c.what;
        }
    }
}

TEST(ReaderDeathTest, WindowAbove2To27FailsBeforeAnyByteIsDelivered) {
    frame_shape huge_window;
    huge_window.window_descriptor = 0x90;  // 2^28 bytes
    bytes frame = make_frame(pattern(10), huge_window);
    for (bool ahead : decode_modes) {
        EXPECT_EXIT(
            {
                attached_data_decode_ahead = ahead;
                open_over(frame);
                unsigned char first = 0;
                read_attached_data(&first, 1);
            },
            testing::ExitedWithCode(2), "^Error, couldn't decode attached data.\n$")
            << mode_name(ahead);
    }
}

}  // namespace
