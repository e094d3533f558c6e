// The streaming reader that decodes the attached data's one Zstandard frame.
#pragma once
#include <stdint.h>

// Sets up the output window and the decoder over the bytes after the header.
void open_attached_data();

// Fills `destination` with the next `n` bytes of the record stream, or ends the launcher.
void read_attached_data(void* destination, uint64_t n);

// Releases the decoder and the output window.
void close_attached_data();
