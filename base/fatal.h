// Fatal error reporting: one line of text, then the process ends.
//
// Every line goes to standard error, through write_text (base/write_text.h): UTF-16 to a
// console, UTF-8 to a pipe or a file. Standard output is the application's: a console
// tool's output may be its data (`tool -f json > report.json`), and a launcher's line
// must never land in it. Its words, its single line feed and its stream are fixed: scripts
// that start a launcher match them, and the tests and the damaged-data corpus pin every
// one. The lines are the fixed texts of faults of the launcher's own making (fatal_error,
// fatal_header_error, fatal_decode_error, fatal_out_of_memory), the lines with a system
// error code and the system's text for it (report_system_error, fatal_system_error,
// fatal_unpack_error, fatal_launch_error, fatal_open_error, fatal_folder_error) and those
// with a path or a path spec of this machine (fatal_link_error, fatal_target_path_error,
// fatal_image_path_error, fatal_spec_error). A path is written as a person writes it,
// without the `\\?\` form the launcher works in.
//
// A graphical launcher whose standard error leads nowhere (no handle, or one that is no
// console, pipe or file: it was started from a desktop with nothing redirected) shows its
// line in a message box titled with its product instead, and ends with the same status once
// the box is closed; only on an interactive window station, since a service or a scheduled
// task without a desktop would wait on a box that nobody sees.
//
// A routine that reports a system error takes its code as a parameter: the caller reads
// it (GetLastError) on the line right after the call that failed, before any other call
// can replace it.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "base/abnormal_stop.h"

// A routine that lets go of what other starts wait for (the unpack lock, a file half
// written), run before a failure line is written or its box shown: a box stays open for
// as long as nobody closes it, and the process would hold all that meanwhile. It is taken
// out of its slot by one exchange, so that it runs once at most, either for a failure or
// for the caller that takes it back. Gives the routine that was in the slot, or null.
using failure_release = void (*)();
failure_release set_failure_release(failure_release release);

// The system's message texts end in "\r\n": removes every trailing CR and LF, nothing else.
void trim_line_breaks(wchar_t* text, size_t length);

// Writes "MESSAGE ([Error CODE] SYSTEM TEXT)\n" to standard error and returns. CODE is
// printed as a signed 32-bit number; SYSTEM TEXT is the system's U.S. English text for it,
// else its language-neutral one (or, failing that, the user's language), or nothing when
// the system has none.
void report_system_error(const wchar_t* message, uint32_t code);

// These write their line and end the process with exit status 2, through the runtime's
// normal exit; fatal_spec_error ends it with the abnormal stop instead.
[[noreturn]] void fatal_error(const wchar_t* message);
[[noreturn]] void fatal_system_error(const wchar_t* message, uint32_t code);
[[noreturn]] void fatal_header_error();
[[noreturn]] void fatal_decode_error();
[[noreturn]] void fatal_out_of_memory();
[[noreturn]] void fatal_unpack_error(uint32_t code);
[[noreturn]] void fatal_launch_error(uint32_t code);
// "Error, failed to open 'PATH' for writing." and "Error, failed to create folder 'PATH'.",
// each followed by the system's reason as report_system_error writes it.
[[noreturn]] void fatal_open_error(const wchar_t* target_path, uint32_t code);
[[noreturn]] void fatal_folder_error(const wchar_t* folder_path, uint32_t code);
// "Error, refused to write through the link 'PATH'.": a symbolic link or junction below the
// target folder, where the launcher writes only to what it can see is the target's own.
[[noreturn]] void fatal_link_error(const wchar_t* link_path);
// "Error, target path 'DIRECTORY\NAME' is too long.": the path a record would be written to,
// which no path buffer of the launcher holds.
[[noreturn]] void fatal_target_path_error(const wchar_t* target_directory, const wchar_t* name);
// "Error, couldn't launch child: its path 'PATH' is too long to start.": the main
// executable's path, which the system cannot start in any form it has of it.
[[noreturn]] void fatal_image_path_error(const wchar_t* image_path);
[[noreturn]] void fatal_spec_error(const wchar_t* path_spec);
