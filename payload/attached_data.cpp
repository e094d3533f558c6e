#include "payload/attached_data.h"

#include "base/fatal.h"

bool attached_data_header_is_valid() {
    // Every block holds at least its header and length trailer, so three bytes are there.
    return attached_data[0] == 'J' && attached_data[1] == 'Q' && attached_data[2] == 'Z';
}

void check_attached_data_header() {
    if (!attached_data_header_is_valid()) {
        fatal_header_error();
    }
}
