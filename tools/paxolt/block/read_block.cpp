#include "paxolt/block/read_block.h"

#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "paxolt/block/record_names.h"
#include "paxolt/host/platform.h"
#include "shared/block_format.h"

namespace {

// No block of a frame decodes to more than 128 KiB, and each takes at least 4 bytes (a
// 3-byte header and, for the densest, a run-length block, the byte it repeats).
constexpr uint64_t max_block_output = 128 * 1024;
constexpr uint64_t min_block_input = 4;

struct frame_source {
    std::FILE* file = nullptr;
    uint64_t left = 0;  // bytes of the block not yet read from the file
    std::vector<unsigned char> in = std::vector<unsigned char>(ZSTD_DStreamInSize());
    ZSTD_inBuffer in_buffer{nullptr, 0, 0};
    std::vector<unsigned char> out = std::vector<unsigned char>(ZSTD_DStreamOutSize());
    size_t out_pos = 0;
    size_t out_end = 0;
    ZSTD_DCtx* context = nullptr;
    size_t last_result = 1;  // 0 once the frame is complete
    std::string* error = nullptr;
    bool stopped = false;  // a sink refused a piece

    // Decodes more, until some output or the frame's end.
    bool refill() {
        while (out_pos == out_end) {
            if (last_result == 0) {
                return false;
            }
            if (in_buffer.pos == in_buffer.size && left > 0) {
                size_t want = left < in.size() ? static_cast<size_t>(left) : in.size();
                size_t got = std::fread(in.data(), 1, want, file);
                if (got != want) {
                    *error = "cannot read the attached data: " + system_message(errno);
                    return false;
                }
                left -= got;
                in_buffer = {in.data(), got, 0};
            }
            ZSTD_outBuffer to{out.data(), out.size(), 0};
            size_t before = in_buffer.pos;
            last_result = ZSTD_decompressStream(context, &to, &in_buffer);
            if (ZSTD_isError(last_result)) {
                *error = std::string("the attached data does not decode: ") + ZSTD_getErrorName(last_result);
                return false;
            }
            out_pos = 0;
            out_end = to.pos;
            if (to.pos == 0 && in_buffer.pos == before && left == 0 && in_buffer.pos == in_buffer.size &&
                last_result != 0) {
                *error = "the attached data's frame is cut short";
                return false;
            }
        }
        return true;
    }

    // The most decoded bytes the rest of the frame could still give: what is decoded and
    // not taken, what the decoder may hold back of its current block, and the densest
    // blocks the input left could be.
    uint64_t most_left() const {
        uint64_t input = left + (in_buffer.size - in_buffer.pos);
        return (out_end - out_pos) + max_block_output + (input / min_block_input + 1) * max_block_output;
    }

    // Takes exactly `count` decoded bytes (into `to` unless it is null; into the CRC-32
    // `crc` unless that is null; to `sink` piece by piece unless that is null).
    bool take(unsigned char* to, uint64_t count, uLong* crc = nullptr, const record_sink* sink = nullptr) {
        while (count > 0) {
            if (!refill()) {
                if (error->empty()) {
                    *error = "the record stream runs past the end of its frame";
                }
                return false;
            }
            size_t step = out_end - out_pos < count ? out_end - out_pos : static_cast<size_t>(count);
            if (crc != nullptr) {
                *crc = crc32_z(*crc, out.data() + out_pos, step);
            }
            if (to != nullptr) {
                std::copy(out.data() + out_pos, out.data() + out_pos + step, to);
                to += step;
            }
            if (sink != nullptr && !sink->write(out.data() + out_pos, step, *error)) {
                stopped = true;
                return false;
            }
            out_pos += step;
            count -= step;
        }
        return true;
    }

    template <typename T>
    bool take_le(T& value) {
        unsigned char bytes[sizeof(T)];
        if (!take(bytes, sizeof bytes)) {
            return false;
        }
        value = 0;
        for (size_t i = sizeof bytes; i-- > 0;) {
            value = static_cast<T>((value << 8) | bytes[i]);
        }
        return true;
    }
};

}  // namespace

block_reading read_block(const std::string& path, uint64_t offset, uint64_t size, bool crcs,
                         const std::function<bool(const block_record&, std::string&)>& each, std::string& error,
                         std::vector<uint8_t>* first_record_start, const record_sink* sink) {
    error.clear();
    if (first_record_start != nullptr) {
        first_record_start->clear();
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(open_file(path, "rb"), std::fclose);
    if (!file) {
        error = "cannot read it: " + system_message(errno);
        return block_reading::damaged;
    }
    char header[BLOCK_HEADER_SIZE];
    if (size < BLOCK_HEADER_SIZE || !seek_file(file.get(), offset) ||
        std::fread(header, 1, BLOCK_HEADER_SIZE, file.get()) != BLOCK_HEADER_SIZE) {
        error = "the attached data is too short for its header";
        return block_reading::damaged;
    }
    if (std::memcmp(header, BLOCK_HEADER, BLOCK_HEADER_SIZE) != 0) {
        error = "the attached data does not start with its header " BLOCK_HEADER;
        return block_reading::damaged;
    }
    frame_source source;
    source.file = file.get();
    source.left = size - BLOCK_HEADER_SIZE;
    source.error = &error;
    std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!context || ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, BLOCK_MAX_WINDOW_LOG))) {
        error = "cannot set up decoding: out of memory";
        return block_reading::damaged;
    }
    source.context = context.get();
    uint64_t total = 0;
    block_record record;
    for (bool first = true;; first = false) {
        record.name.clear();
        for (;;) {
            uint16_t unit = 0;
            if (!source.take_le(unit)) {
                return block_reading::damaged;
            }
            if (unit == 0) {
                break;
            }
            // The launcher's name buffer holds max_name_units and the NUL.
            if (record.name.size() == max_name_units) {
                error = "a record name is longer than " + std::to_string(max_name_units) + " units";
                return block_reading::damaged;
            }
            record.name += static_cast<char16_t>(unit);
        }
        if (record.name.empty()) {
            break;  // the end marker
        }
        if (!source.take_le(record.size) || !source.take_le(record.crc)) {
            return block_reading::damaged;
        }
        if (record.size > source.most_left()) {
            error = "the record stream runs past the end of its frame";
            return block_reading::damaged;
        }
        total += record.size;
        error = content_limit_problem(total);
        if (!error.empty()) {
            return block_reading::refused;
        }
        if (sink != nullptr && !sink->begin(record, error)) {
            return block_reading::refused;
        }
        uLong crc = crc32_z(0, nullptr, 0);
        uint64_t kept = 0;
        if (first && first_record_start != nullptr) {
            kept = record.size < first_record_start_size ? record.size : first_record_start_size;
            first_record_start->resize(static_cast<size_t>(kept));
        }
        if ((kept != 0 && !source.take(first_record_start->data(), kept, crcs ? &crc : nullptr, sink)) ||
            !source.take(nullptr, record.size - kept, crcs ? &crc : nullptr, sink)) {
            return source.stopped ? block_reading::refused : block_reading::damaged;
        }
        record.content_crc = crcs ? static_cast<uint32_t>(crc) : 0;
        if (!each(record, error)) {
            return block_reading::refused;
        }
    }
    // The frame must end after the end marker, its checksum verified, as the launcher checks.
    while (source.refill()) {
        source.out_pos = source.out_end;
    }
    return error.empty() ? block_reading::complete : block_reading::damaged;
}

bool read_block_records(const std::string& path, uint64_t offset, uint64_t size, std::vector<block_record>& records,
                        std::string& error) {
    records.clear();
    auto keep = [&](const block_record& record, std::string&) {
        records.push_back(record);
        return true;
    };
    return read_block(path, offset, size, false, keep, error) == block_reading::complete;
}

void append_index_record(std::string& index, const block_record& record) {
    size_t at = index.size();
    index.resize(at + index_entry_bytes(record.name.size()));
    auto put = [&](uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            index[at++] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    for (char16_t unit : record.name) {
        put(unit, 2);
    }
    put(0, 2);
    put(record.size, 8);
    put(record.crc, 4);
}

std::string index_of(const std::vector<block_record>& records) {
    std::string index;
    for (const block_record& record : records) {
        append_index_record(index, record);
    }
    index.append(2, '\0');
    return index;
}
