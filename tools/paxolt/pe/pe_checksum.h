// The PE image checksum, computed while the file is written: the file's 16-bit
// little-endian words summed with each carry folded back in, the CheckSum field counted as
// zero, plus the file's length. The loader checks it for drivers and some system files,
// and signing tools expect it right.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct pe_checksum {
    uint64_t sum = 0;     // folded only at the end; the fold keeps the sum modulo 0xFFFF either way
    uint64_t length = 0;  // bytes added so far; an odd length means the next byte is a high byte
};

// Adds the next `count` bytes of the file; the CheckSum field must be added as zeros.
void add_to_checksum(pe_checksum& checksum, const uint8_t* bytes, size_t count);

// The value for the CheckSum field, once every byte of the file has been added.
uint32_t finish_checksum(const pe_checksum& checksum);
