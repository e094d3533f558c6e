// Reading an attached data block back (layout: payload/FORMAT.md): what `paxolt inspect`
// lists and what the tool checks in a block it is given.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct block_record {
    std::u16string name;
    uint64_t size = 0;
    uint32_t crc = 0;  // as stored
};

// Decodes the block that lies in the file `path` from `offset` on for `size` bytes: the
// header, the frame up to the end marker and the frame's end after it (checksum verified),
// as the launcher reads it. Contents are read through, not kept. On failure `error` is one
// line saying what is wrong, to follow "<path>: ". With `first_record_start`, the first
// record's first bytes (up to first_record_start_size) are kept there: where a program's
// headers are.
bool read_block_records(const std::string& path, uint64_t offset, uint64_t size, std::vector<block_record>& records,
                        std::string& error, std::vector<uint8_t>* first_record_start = nullptr);
constexpr uint64_t first_record_start_size = 64 * 1024;

// The index of a block with these records (payload/FORMAT.md): each record's name, size
// and crc as the record stream holds them, in its order, then the end marker.
std::string index_of(const std::vector<block_record>& records);
