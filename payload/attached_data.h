// The attached data compiled into the launcher's read-only data.
#pragma once
#include <stdint.h>

extern "C" const unsigned char attached_data[];
extern "C" const uint64_t attached_data_size;
// The length of the index that follows the attached data, at attached_data +
// attached_data_size (payload/FORMAT.md); 0 when the launcher carries none.
extern "C" const uint64_t attached_index_size;

// Compares the header bytes (shared/block_format.h); fatal_header_error on any difference.
void check_attached_data_header();

// The same comparison, reporting nothing.
bool attached_data_header_is_valid();
