// The rule that keeps every record below the target folder, for the launcher, which takes
// a name that breaks it for damaged data, and for the tool, which never writes one and
// says why it refuses one.
#pragma once
#include <stddef.h>

enum class record_name_fault {
    none,
    drive,              // "C:" opens it
    absolute,           // a separator opens it
    empty_folder_name,  // two separators in a row, or one at the end
    dot_folder_name,    // a "." or ".." folder or file name
};

// What keeps `name` (`length` units; '/' separates as '\' does) from standing below the
// target folder, and the offset of the folder or file name where that is found (0 for a
// drive); `none` when nothing does.
template <typename Unit>
record_name_fault find_record_name_fault(const Unit* name, size_t length, size_t* fault_start = nullptr) {
    size_t start = 0;
    record_name_fault fault = record_name_fault::none;
    if (length >= 2 && name[1] == ':') {
        fault = record_name_fault::drive;
    }
    for (size_t at = 0; fault == record_name_fault::none; ++at) {
        if (at == length || name[at] == '\\' || name[at] == '/') {
            size_t units = at - start;
            if (units == 0) {
                fault = start == 0 ? record_name_fault::absolute : record_name_fault::empty_folder_name;
            } else if (name[start] == '.' && (units == 1 || (units == 2 && name[start + 1] == '.'))) {
                fault = record_name_fault::dot_folder_name;
            } else if (at == length) {
                return record_name_fault::none;
            } else {
                start = at + 1;
            }
        }
    }
    if (fault_start != nullptr) {
        *fault_start = start;
    }
    return fault;
}
