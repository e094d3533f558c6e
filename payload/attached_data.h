// The attached data compiled into the launcher's read-only data.
#pragma once
#include <stdint.h>

extern "C" const unsigned char attached_data[];
extern "C" const uint64_t attached_data_size;

// Compares the three header bytes "JQZ"; fatal_header_error on any difference.
void check_attached_data_header();

// The same comparison, reporting nothing.
bool attached_data_header_is_valid();
