#include "payload/attached_data.h"

#include <string.h>

#include "base/fatal.h"
#include "shared/block_format.h"

bool attached_data_header_is_valid() {
    // A block too short for its header is no block; nothing past its end is read.
    return attached_data_size >= BLOCK_HEADER_SIZE && memcmp(attached_data, BLOCK_HEADER, BLOCK_HEADER_SIZE) == 0;
}

void check_attached_data_header() {
    if (!attached_data_header_is_valid()) {
        fatal_header_error();
    }
}
