// Fatal error reporting: one line of text, then the process ends.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Ends the process with status 3 at once: no message, no exit handlers, no stream flush,
// no dialog. Every full fixed-size buffer ends here.
[[noreturn]] void abnormal_stop();

// The system's message texts end in "\r\n": removes every trailing CR and LF, nothing else.
void trim_line_breaks(char* text, size_t length);

// Writes "MESSAGE ([Error CODE] SYSTEM TEXT)\n" to standard error and returns.
void report_system_error(const char* message, uint32_t code);

// These write their line and end the process with exit status 2 (fatal_spec_error: abnormal stop).
[[noreturn]] void fatal_error(const char* message);
[[noreturn]] void fatal_system_error(const char* message, uint32_t code);
[[noreturn]] void fatal_header_error();
[[noreturn]] void fatal_decode_error();
[[noreturn]] void fatal_out_of_memory();
[[noreturn]] void fatal_unpack_error();
[[noreturn]] void fatal_launch_error(uint32_t code);
[[noreturn]] void fatal_open_error(const wchar_t* target_path);
[[noreturn]] void fatal_spec_error(const wchar_t* path_spec);
