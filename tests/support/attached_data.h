// Attached data as payload/FORMAT.md lays it out, made and taken apart in the test
// programs: records, the record stream, one Zstandard frame of raw blocks (no compressor
// needed, and each test chooses where blocks end and what is damaged), and the records
// read back through the launcher's reader.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct record {
    std::wstring name;
    std::string content;
    uint32_t crc = 0;  // as stored
};

// A record that stores its content's own CRC-32, 0 stored as 1, as the build step does.
record file_record(const std::wstring& name, const std::string& content);

// The records one after the other, then the end marker unless `end_marker` is false.
std::string record_stream(const std::vector<record>& records, bool end_marker = true);

// The index of a block holding `records` (payload/FORMAT.md): each record's name, size and
// crc, then the end marker.
std::string index_of(const std::vector<record>& records);

struct frame_shape {
    size_t block_size = 100000;              // raw blocks of this size, the last one shorter
    unsigned char window_descriptor = 0x50;  // 2^20 bytes
    bool checksum = false;                   // a checksum field, deliberately wrong
    bool trailer = true;                     // zero fill and length trailer after the frame
    size_t cut_at = SIZE_MAX;                // the frame cut short here, before any trailer
};

// One Zstandard frame of raw blocks holding `content`: magic, descriptor, window, blocks,
// and on request a (wrong) checksum; then, as in a launcher, the zero fill and length
// trailer. The bytes that follow the three header bytes "JQZ" in a launcher.
std::string make_frame(const std::string& content, const frame_shape& shape = {});

// Takes records from the open reader the way the launcher's record loop does: name units
// one at a time, size, crc, content in pieces of at most 32,768 bytes; up to the end marker.
std::vector<record> read_records();
