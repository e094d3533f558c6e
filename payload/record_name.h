// Record names as the launcher reads them, from the record stream and from the index alike
// (format: payload/FORMAT.md).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "base/fatal.h"
#include "base/wide_text.h"

// True when a record name stays below the target folder (shared/record_name_rules.h). The
// launcher takes any other name for damaged data: `paxolt` never writes one, and writing it
// could reach outside the target.
bool record_name_stays_below(const wchar_t* name);

// Reads one record name into `name`, one unit at a time from `next_unit()`, and gives its
// length; 0 at the end marker. A name with no room for its terminator, or one that would
// leave the target folder, is damaged data: fatal_decode_error.
template <typename NextUnit>
size_t read_record_name(NextUnit next_unit, wchar_t (&name)[name_capacity]) {
    size_t length = 0;
    for (;;) {
        uint16_t unit = next_unit();
        if (unit == 0) {
            break;
        }
        if (length == name_capacity - 1) {
            fatal_decode_error();
        }
        name[length++] = static_cast<wchar_t>(unit);
    }
    name[length] = L'\0';
    if (length != 0 && !record_name_stays_below(name)) {
        fatal_decode_error();
    }
    return length;
}
