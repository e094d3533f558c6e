// The streaming reader that decodes the attached data's one Zstandard frame into the
// record stream (layout: payload/FORMAT.md). Every failure ends the launcher.
#pragma once
#include <stdint.h>

// Sets up the output windows and the decoder over the bytes after the attached data
// header; after start_decoding_attached_data, takes over the reader it set up.
void open_attached_data();

// Starts decoding the attached data ahead of time, in a thread, while the launcher gets
// ready. Reports nothing: with a wrong header or too little memory it does nothing, and
// the checks and open_attached_data report as they would have. Once started, a second
// call does nothing.
void start_decoding_attached_data();

// As open_attached_data, over `size` bytes at `input` (the bytes after a header); the
// bytes stay where they are and are decoded in place. Tests open the reader over their
// own frames with it.
void open_attached_data_over(const unsigned char* input, uint64_t size);

// Fills `destination` with the next `n` bytes of the record stream, or ends the launcher.
void read_attached_data(void* destination, uint64_t n);

// Called after the end marker: decodes what is left of the frame without handing it
// out, so that a frame cut short or damaged behind the end marker, or a checksum
// mismatch, still ends the launcher; then releases the decoder and the output windows.
void close_attached_data();

// Test-facing: the number of decoder calls (refills) since the reader was last opened;
// read it after close_attached_data, when decoding has stopped.
extern uint64_t attached_data_refill_count;

// Test-facing: the number of decoder contexts made since the program started.
extern uint64_t attached_data_decoders_made;

// Test-facing: false makes the reader decode each window itself instead of in a thread
// ahead of it. Read when decoding starts (the first byte wanted after an open).
extern bool attached_data_decode_ahead;
