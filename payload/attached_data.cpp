#include "payload/attached_data.h"

#include "launcher/fatal.h"

void check_attached_data_header() {
    // Every block holds at least its header and length trailer, so three bytes are there.
    if (attached_data[0] != 'J' || attached_data[1] != 'Q' || attached_data[2] != 'Z') {
        fatal_header_error();
    }
}
