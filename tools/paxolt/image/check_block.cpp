#include "paxolt/image/check_block.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <vector>

#include "paxolt/block/record_names.h"
#include "paxolt/host/platform.h"
#include "shared/block_format.h"
#include "paxolt/host/text_encoding.h"

namespace {

std::string crc_hex(uint32_t value) {
    char text[16];
    (void)std::snprintf(text, sizeof text, "%08" PRIx32, value);
    return text;
}

enum class index_step { record, end, damaged };

// The next record of an index from `at`, taken apart as the launcher does; on damaged,
// `why` follows "its index ".
index_step next_index_record(const std::string& index, size_t& at, block_record& record, std::string& why) {
    auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(index[i])); };
    record.name.clear();
    for (;;) {
        if (index.size() - at < 2) {
            why = "has no end marker";
            return index_step::damaged;
        }
        char16_t unit = static_cast<char16_t>(byte(at) | byte(at + 1) << 8);
        at += 2;
        if (unit == 0) {
            break;
        }
        if (record.name.size() == max_name_units) {
            why = "holds a name of more than " + std::to_string(max_name_units) + " units";
            return index_step::damaged;
        }
        record.name += unit;
    }
    if (record.name.empty()) {
        if (at != index.size()) {
            why = "has " + std::to_string(index.size() - at) + " bytes after its end marker";
            return index_step::damaged;
        }
        return index_step::end;
    }
    std::string reason;
    if (!is_relative_record_name(record.name, reason)) {
        why = "holds the record name " + in_quotes(record.name) + ", which " + reason;
        return index_step::damaged;
    }
    if (index.size() - at < RECORD_FIELDS_SIZE) {
        why = "has no end marker";
        return index_step::damaged;
    }
    record.size = 0;
    for (int i = 7; i >= 0; --i) {
        record.size = record.size << 8 | byte(at + static_cast<size_t>(i));
    }
    record.crc = static_cast<uint32_t>(byte(at + 8) | byte(at + 9) << 8 | byte(at + 10) << 16 | byte(at + 11) << 24);
    at += RECORD_FIELDS_SIZE;
    return index_step::record;
}

// Reads the launcher's index and takes it apart whole, as the launcher does before it looks
// at any file; on failure `why` follows "its index ".
bool read_index(const std::string& path, const launcher_info& info, std::string& index, std::string& why) {
    const uint64_t size = info.attached_index_size;
    // read_launcher_info found the attached data inside the mapped section.
    if (size > info.attached_room - info.attached_data_size) {
        why = "of " + std::to_string(size) + " bytes runs past the launcher data section";
        return false;
    }
    if (size > max_index_bytes) {
        why = "of " + std::to_string(size) + " bytes is larger than a launcher carries (" +
              std::to_string(max_index_bytes >> 20) + " MiB)";
        return false;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(open_file(path, "rb"), std::fclose);
    index.resize(static_cast<size_t>(size));
    if (!file || !seek_file(file.get(), info.attached_data_offset + info.attached_data_size) ||
        std::fread(&index[0], 1, index.size(), file.get()) != index.size()) {
        why = "cannot be read: " + system_message(errno);
        return false;
    }
    block_record record;
    size_t at = 0;
    index_step step;
    while ((step = next_index_record(index, at, record, why)) == index_step::record) {
    }
    return step == index_step::end;
}

std::string megabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// `walk` hands each record of the listing to the function it is given; it is called twice,
// for the totals and for the lines.
template <typename Walk>
void print_listing(Walk walk, uint64_t compressed) {
    uint64_t count = 0;
    uint64_t total = 0;
    walk([&](const block_record& record) {
        ++count;
        total += record.size;
    });
    std::printf("files      %" PRIu64 ", %" PRIu64 " bytes (%s), compressed to %" PRIu64 " bytes\n\n", count, total,
                megabytes(total).c_str(), compressed);
    std::printf("%14s  %-8s  %s\n", "size", "crc32", "name");
    walk([](const block_record& record) {
        std::printf("%14" PRIu64 "  %08" PRIx32 "  %s\n", record.size, record.crc, utf8_of_utf16(record.name).c_str());
    });
}

}  // namespace

block_reading check_ready_block(const std::string& path, uint64_t size, std::string& index, uint64_t& count,
                                std::string& error, std::vector<uint8_t>& main_start) {
    record_name_set names;
    index.clear();
    count = 0;
    auto each = [&](const block_record& record, std::string& problem) {
        if (!add_record_name(names, record.name, problem)) {
            return false;
        }
        append_index_record(index, record);
        ++count;
        return true;
    };
    block_reading read = read_block(path, 0, size, false, each, error, &main_start);
    index.append(2, '\0');  // the end marker
    return read;
}

bool index_of_block(const std::string& path, uint64_t size, std::string& index, uint64_t& count, std::string& error) {
    index.clear();
    count = 0;
    auto each = [&](const block_record& record, std::string&) {
        append_index_record(index, record);
        ++count;
        return true;
    };
    bool read = read_block(path, 0, size, false, each, error) == block_reading::complete;
    index.append(2, '\0');
    return read;
}

std::vector<std::u16string> index_names(const std::string& index) {
    std::vector<std::u16string> names;
    block_record record;
    std::string why;
    for (size_t at = 0; next_index_record(index, at, record, why) == index_step::record;) {
        names.push_back(record.name);
    }
    return names;
}

bool inspect_launcher_files(const std::string& path, const launcher_info& info, bool verify) {
    bool sound = true;
    auto problem = [&](const std::string& text) {
        std::fprintf(stderr, "paxolt: %s: %s\n", path.c_str(), text.c_str());
        sound = false;
    };
    std::string why;
    std::string index;
    const bool has_index = info.attached_index_size != 0;
    if (has_index && !read_index(path, info, index, why)) {
        problem("its index " + why + "; the launcher stops at every start (\"couldn't decode attached data\")");
        index.clear();
    }
    const bool index_sound = has_index && !index.empty();

    // The listing: from the index when there is a sound one, its names checked as the
    // packer checks them.
    auto each_indexed = [&](auto take) {
        block_record record;
        size_t at = 0;
        while (next_index_record(index, at, record, why) == index_step::record) {
            take(record);
        }
    };
    record_name_set names;
    std::string error;
    if (index_sound) {
        each_indexed([&](const block_record& record) {
            if (sound && !add_record_name(names, record.name, error)) {
                problem(error);
            }
        });
        print_listing(each_indexed, info.attached_data_size);
    }
    if (!verify) {
        if (!has_index) {
            std::printf("files      not listed: the launcher has no index, and --no-verify reads no attached data\n");
        }
        return sound;
    }

    // The record stream as the launcher decodes it, against the index record by record.
    // Without an index its records are kept, to be listed once they have all decoded.
    std::vector<block_record> records;
    size_t next = 0;  // in `index`, where the record the stream's next one should match starts
    block_record indexed;
    uint64_t number = 0;
    bool disagrees = false;
    bool crc_reported = false;
    auto each = [&](const block_record& record, std::string& stop) {
        // A content whose CRC-32 is 0 is stored with crc 1.
        if (!crc_reported && record.crc != record.content_crc && !(record.crc == 1 && record.content_crc == 0)) {
            problem("record " + in_quotes(record.name) + " has the crc " + crc_hex(record.crc) +
                    ", but its content's CRC-32 is " + crc_hex(record.content_crc) +
                    ": this copy of the launcher is damaged, and it stops at every start");
            crc_reported = true;
        }
        if (!index_sound) {
            if (!add_record_name(names, record.name, stop)) {
                return false;
            }
            records.push_back(record);
            return true;
        }
        ++number;
        if (!disagrees && next_index_record(index, next, indexed, why) != index_step::record) {
            problem("the attached data holds more records than its index, the first not in it " +
                    in_quotes(record.name));
            disagrees = true;
        } else if (!disagrees) {
            if (record.name != indexed.name) {
                problem("record " + std::to_string(number) + " of the attached data is " + in_quotes(record.name) +
                        ", of its index " + in_quotes(indexed.name));
                disagrees = true;
            } else if (record.size != indexed.size) {
                problem("record " + in_quotes(record.name) + " has " + std::to_string(record.size) +
                        " bytes in the attached data and " + std::to_string(indexed.size) + " in its index");
                disagrees = true;
            } else if (record.crc != indexed.crc) {
                problem("record " + in_quotes(record.name) + " has the crc " + crc_hex(record.crc) +
                        " in the attached data and " + crc_hex(indexed.crc) + " in its index");
                disagrees = true;
            }
        }
        return true;
    };
    switch (read_block(path, info.attached_data_offset, info.attached_data_size, true, each, error)) {
    case block_reading::damaged:
        if (!index_sound) {
            std::printf("attached data: %" PRIu64 " bytes that do not decode\n", info.attached_data_size);
        }
        problem(error);
        break;
    case block_reading::refused:
        problem(error);
        break;
    case block_reading::complete:
        if (!index_sound) {
            print_listing([&](auto take) { std::for_each(records.begin(), records.end(), take); },
                          info.attached_data_size);
        } else if (!disagrees && next_index_record(index, next, indexed, why) == index_step::record) {
            problem("its index lists more records than the attached data holds, the first not there " +
                    in_quotes(indexed.name));
        }
        break;
    }
    return sound;
}
