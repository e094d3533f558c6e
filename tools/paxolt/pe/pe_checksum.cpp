#include "paxolt/pe/pe_checksum.h"

void add_to_checksum(pe_checksum& checksum, const uint8_t* bytes, size_t count) {
    size_t i = 0;
    uint64_t sum = checksum.sum;
    if (count > 0 && checksum.length % 2 == 1) {
        sum += uint64_t{bytes[0]} << 8;
        i = 1;
    }
    // A 64-bit sum of 16-bit words cannot overflow before 2^48 words, far past any image.
    for (; i + 1 < count; i += 2) {
        sum += bytes[i] | static_cast<uint32_t>(bytes[i + 1]) << 8;
    }
    if (i < count) {
        sum += bytes[i];
    }
    checksum.sum = sum;
    checksum.length += count;
}

uint32_t finish_checksum(const pe_checksum& checksum) {
    uint64_t sum = checksum.sum;
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint32_t>(sum + checksum.length);
}
