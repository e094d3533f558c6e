#include "payload/attached_data.h"

#include "base/fatal.h"

bool attached_data_header_is_valid() {
    // A block too short for its header is no block; nothing past its end is read.
    return attached_data_size >= 3 && attached_data[0] == 'J' && attached_data[1] == 'Q' && attached_data[2] == 'Z';
}

void check_attached_data_header() {
    if (!attached_data_header_is_valid()) {
        fatal_header_error();
    }
}
