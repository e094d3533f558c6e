#include "payload/attached_index.h"

#include <string.h>
#include <wchar.h>

#include "base/fatal.h"
#include "base/wide_text.h"
#include "payload/record_name.h"
#include "shared/block_format.h"

uint32_t count_index_records(const unsigned char* index, uint64_t size) {
    // Record offsets are kept in 32 bits; an index that large is no index the tool writes.
    if (size > UINT32_MAX) {
        fatal_decode_error();
    }
    wchar_t name[name_capacity];
    uint32_t count = 0;
    uint64_t at = 0;
    // The names follow the rules of the record stream's.
    auto next_index_unit = [index, size, &at] {
        if (size - at < 2) {
            fatal_decode_error();
        }
        uint16_t unit = 0;
        memcpy(&unit, index + at, 2);
        at += 2;
        return unit;
    };
    for (;;) {
        if (read_record_name(next_index_unit, name) == 0) {
            // The end marker ends the index; anything after it is damage too.
            if (at != size) {
                fatal_decode_error();
            }
            return count;
        }
        if (size - at < RECORD_FIELDS_SIZE || count == UINT32_MAX) {
            fatal_decode_error();
        }
        at += RECORD_FIELDS_SIZE;
        ++count;
    }
}

uint32_t read_index_record(const unsigned char* index, uint32_t offset, index_record* record) {
    // Names are 2-byte units from an even offset; size and crc may sit on any even byte.
    record->name = reinterpret_cast<const uint16_t*>(index + offset);
    size_t units = 0;
    while (record->name[units] != 0) {
        ++units;
    }
    record->name_units = units;
    const unsigned char* fields = index + offset + 2 * (units + 1);
    memcpy(&record->size, fields, 8);
    memcpy(&record->crc, fields + 8, 4);
    return static_cast<uint32_t>(fields + RECORD_FIELDS_SIZE - index);
}
