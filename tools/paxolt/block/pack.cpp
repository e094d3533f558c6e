// The block layout and the record stream follow payload/FORMAT.md byte for byte.
#include "paxolt/block/pack.h"

#include <zlib.h>
// For ZSTD_getCParams, which the shared library exports.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "paxolt/host/platform.h"
#include "paxolt/host/text_encoding.h"
#include "shared/block_format.h"

namespace {

constexpr size_t read_chunk = 1 << 20;
// zstd gives the same bytes for any count of workers from one up, so the count only
// sets the speed; each worker at a high level takes a few hundred MB.
int compression_workers() {
    unsigned cores = std::thread::hardware_concurrency();
    return cores < 2 ? 1 : cores > 4 ? 4 : static_cast<int>(cores);
}

struct record_facts {
    uint64_t size = 0;
    uint32_t crc = 0;  // as stored
};

// A CRC-32 of 0 is stored as 1: the launcher takes 0 for "no file on disk", and would
// then never write a missing empty file.
uint32_t stored_crc(uint32_t crc) { return crc == 0 ? 1 : crc; }

// Reads the file through once, in chunks, handing each chunk to `take`.
template <typename Take>
bool read_through(const app_file& file, std::vector<unsigned char>& buffer, Take take, std::string& error) {
    std::FILE* in = open_file(file.source, "rb");
    if (in == nullptr) {
        error = "cannot read " + in_quotes(file.source) + ": " + system_message(errno);
        return false;
    }
    for (;;) {
        size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        if (got == 0 && std::ferror(in)) {
            error = "cannot read " + in_quotes(file.source) + ": " + system_message(errno);
            (void)std::fclose(in);
            return false;
        }
        if (got == 0) {
            break;
        }
        if (!take(buffer.data(), got)) {
            (void)std::fclose(in);
            return false;
        }
    }
    (void)std::fclose(in);
    return true;
}

class progress_line {
public:
    progress_line(pack_report report, size_t files, uint64_t total, int level)
        : report_(report), files_(files), total_(total), level_(level) {}

    // Once the sizes are known, before the first byte is compressed.
    void start() {
        if (report_ == pack_report::stages || report_ == pack_report::each_file) {
            std::fprintf(stderr, "paxolt: packing %zu file%s, %.1f MB, at compression level %d\n", files_,
                         files_ == 1 ? "" : "s", total_ / 1e6, level_);
        }
    }

    void file(const app_file& file, uint64_t size) {
        if (report_ == pack_report::each_file) {
            std::fprintf(stderr, "paxolt: packing %s, %llu bytes\n", in_quotes(file.shown).c_str(),
                         static_cast<unsigned long long>(size));
        }
    }

    void update(size_t files_done, uint64_t read, uint64_t written, bool final) {
        if (report_ == pack_report::stages || report_ == pack_report::each_file) {
            if (final) {
                double ratio = read == 0 ? 0.0 : 100.0 * static_cast<double>(written) / static_cast<double>(read);
                std::fprintf(stderr, "paxolt: packed %zu file%s into %.1f MB (%.1f%%)\n", files_done,
                             files_done == 1 ? "" : "s", written / 1e6, ratio);
            }
            return;
        }
        if (report_ != pack_report::progress_line) {
            return;
        }
        auto now = std::chrono::steady_clock::now();
        if (!final && now - last_ < std::chrono::milliseconds(200)) {
            return;
        }
        last_ = now;
        double ratio = read == 0 ? 0.0 : 100.0 * static_cast<double>(written) / static_cast<double>(read);
        std::fprintf(stderr, "\rpaxolt: %s %zu/%zu files, %.1f of %.1f MB, %.1f MB compressed (%.1f%%)%s",
                     final ? "packed" : "packing", files_done, files_, read / 1e6, total_ / 1e6, written / 1e6, ratio,
                     final ? "\n" : "  ");
        std::fflush(stderr);
    }

private:
    pack_report report_;
    size_t files_;
    uint64_t total_;
    int level_;
    std::chrono::steady_clock::time_point last_{};
};

struct block_writer {
    std::FILE* out_file = nullptr;
    std::string path;   // the file written, under its temporary name
    std::string shown;  // the output as the user named it, for messages
    ZSTD_CCtx* context = nullptr;
    std::vector<unsigned char> out = std::vector<unsigned char>(ZSTD_CStreamOutSize());
    uint64_t frame_bytes = 0;
    uint64_t content_bytes = 0;

    bool write_all(const void* data, size_t size, std::string& error) {
        if (size > 0 && std::fwrite(data, 1, size, out_file) != size) {
            error = "cannot write " + in_quotes(shown) + ": " + system_message(errno);
            return false;
        }
        return true;
    }

    // Feeds bytes of the record stream to the compressor; ZSTD_e_end finishes the frame.
    bool compress(const void* data, size_t size, ZSTD_EndDirective mode, std::string& error) {
        ZSTD_inBuffer in = {data, size, 0};
        content_bytes += size;
        for (;;) {
            ZSTD_outBuffer to = {out.data(), out.size(), 0};
            size_t left = ZSTD_compressStream2(context, &to, &in, mode);
            if (ZSTD_isError(left)) {
                error = std::string("compression failed: ") + ZSTD_getErrorName(left);
                return false;
            }
            if (!write_all(out.data(), to.pos, error)) {
                return false;
            }
            frame_bytes += to.pos;
            bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
            if (done) {
                return true;
            }
        }
    }
};

void put_le(std::string& bytes, uint64_t value, int count) {
    for (int i = 0; i < count; ++i) {
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Name units, the 0 unit, size and crc: everything of a record before its content.
std::string record_head(const app_file& file, const record_facts& facts) {
    std::string head;
    for (char16_t unit : file.name) {
        put_le(head, unit, 2);
    }
    put_le(head, 0, 2);
    put_le(head, facts.size, 8);
    put_le(head, facts.crc, 4);
    return head;
}

bool set_up_compression(ZSTD_CCtx* context, int level, uint64_t content_size, std::string& error) {
    // The frame declares its content size, so the launcher's decoder keeps no more
    // history than the content; the level's window never exceeds what the decoder takes.
    ZSTD_compressionParameters params = ZSTD_getCParams(level, content_size, 0);
    int window_log = static_cast<int>(params.windowLog) < BLOCK_MAX_WINDOW_LOG ? static_cast<int>(params.windowLog)
                                                                          : BLOCK_MAX_WINDOW_LOG;
    const std::pair<ZSTD_cParameter, int> settings[] = {
        {ZSTD_c_compressionLevel, level},  {ZSTD_c_windowLog, window_log},
        {ZSTD_c_contentSizeFlag, 1},       {ZSTD_c_checksumFlag, 1},
        {ZSTD_c_nbWorkers, compression_workers()},
    };
    for (const auto& [parameter, value] : settings) {
        size_t result = ZSTD_CCtx_setParameter(context, parameter, value);
        if (ZSTD_isError(result)) {
            error = std::string("cannot set up compression: ") + ZSTD_getErrorName(result);
            return false;
        }
    }
    size_t result = ZSTD_CCtx_setPledgedSrcSize(context, content_size);
    if (ZSTD_isError(result)) {
        error = std::string("cannot set up compression: ") + ZSTD_getErrorName(result);
        return false;
    }
    return true;
}

bool write_block(const std::vector<app_file>& files, const std::vector<record_facts>& facts, int level,
                 progress_line& progress, block_writer& writer, std::string& error) {
    uint64_t content_size = 2;  // the end marker
    for (size_t i = 0; i < files.size(); ++i) {
        content_size += 2 * (files[i].name.size() + 1) + RECORD_FIELDS_SIZE + facts[i].size;
    }
    if (!set_up_compression(writer.context, level, content_size, error) || !writer.write_all(BLOCK_HEADER, BLOCK_HEADER_SIZE, error)) {
        return false;
    }
    std::vector<unsigned char> buffer(read_chunk);
    uint64_t read_total = 0;
    progress.start();
    for (size_t i = 0; i < files.size(); ++i) {
        progress.file(files[i], facts[i].size);
        std::string head = record_head(files[i], facts[i]);
        if (!writer.compress(head.data(), head.size(), ZSTD_e_continue, error)) {
            return false;
        }
        uint64_t size = 0;
        uLong crc = crc32_z(0, nullptr, 0);
        bool read = read_through(
            files[i], buffer,
            [&](const unsigned char* data, size_t got) {
                size += got;
                crc = crc32_z(crc, data, got);
                if (size > facts[i].size) {
                    return true;  // reported below, without compressing more than was promised
                }
                read_total += got;
                progress.update(i, read_total, writer.frame_bytes, false);
                return writer.compress(data, got, ZSTD_e_continue, error);
            },
            error);
        if (!read) {
            return false;
        }
        if (size != facts[i].size || stored_crc(static_cast<uint32_t>(crc)) != facts[i].crc) {
            error = in_quotes(files[i].source) + " changed while it was being packed";
            return false;
        }
    }
    static const unsigned char end_marker[2] = {0, 0};
    if (!writer.compress(end_marker, sizeof end_marker, ZSTD_e_end, error)) {
        return false;
    }
    progress.update(files.size(), read_total, writer.frame_bytes, true);
    // Zero fill to a multiple of 8, then the count of bytes before the trailer.
    uint64_t before_trailer = 3 + writer.frame_bytes;
    std::string tail(static_cast<size_t>((8 - before_trailer % 8) % 8), '\0');
    before_trailer += tail.size();
    put_le(tail, before_trailer, 8);
    return writer.write_all(tail.data(), tail.size(), error);
}

}  // namespace

bool pack_attached_data(const std::vector<app_file>& files, int level, pack_report report,
                        const std::string& partial_path, const std::string& output_path, std::string& error) {
    // First pass: the size and CRC-32 that each record states before its content.
    std::vector<record_facts> facts(files.size());
    std::vector<unsigned char> buffer(read_chunk);
    uint64_t total = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        uLong crc = crc32_z(0, nullptr, 0);
        uint64_t size = 0;
        bool read = read_through(
            files[i], buffer,
            [&](const unsigned char* data, size_t got) {
                crc = crc32_z(crc, data, got);
                size += got;
                return true;
            },
            error);
        if (!read) {
            return false;
        }
        facts[i].size = size;
        facts[i].crc = stored_crc(static_cast<uint32_t>(crc));
        total += size;
    }

    block_writer writer;
    writer.path = partial_path;
    writer.shown = output_path;
    writer.out_file = open_file(writer.path, "wb");
    if (writer.out_file == nullptr) {
        error = "cannot write " + in_quotes(output_path) + ": " + system_message(errno);
        return false;
    }
    writer.context = ZSTD_createCCtx();
    progress_line progress(report, files.size(), total, level);
    bool ok = writer.context != nullptr;
    if (!ok) {
        error = "cannot set up compression: out of memory";
    }
    ok = ok && write_block(files, facts, level, progress, writer, error);
    ZSTD_freeCCtx(writer.context);
    if (std::fclose(writer.out_file) != 0 && ok) {
        error = "cannot write " + in_quotes(output_path) + ": " + system_message(errno);
        ok = false;
    }
    ok = ok && replace_file(writer.path, output_path, error);
    if (!ok) {
        remove_quietly(writer.path);
    }
    return ok;
}
