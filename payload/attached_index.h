// The index of the attached data: each record's name, size and crc in stream order, read
// from the launcher's read-only data without decoding anything (layout: payload/FORMAT.md).
#pragma once
#include <stddef.h>
#include <stdint.h>

// One record of the index. `name` points into the index: `name_units` UTF-16 units, then
// the 0 unit that ends them.
struct index_record {
    const uint16_t* name;
    size_t name_units;
    uint64_t size;
    uint32_t crc;
};

// Checks the whole index of `size` bytes at `index` and returns how many records it holds.
// An index that runs past its size, has no end marker or bytes after it, or holds a name of
// 1024 units or more or one that would leave the target folder is damaged data:
// fatal_decode_error.
uint32_t count_index_records(const unsigned char* index, uint64_t size);

// The record at `offset` bytes into an index that count_index_records has taken; gives the
// offset of the next record.
uint32_t read_index_record(const unsigned char* index, uint32_t offset, index_record* record);
