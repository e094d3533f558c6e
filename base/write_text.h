// The one writer of the launcher's text. To a console the text goes as UTF-16, which the
// console shows whatever its code page; to a pipe or a file as UTF-8, so that a path
// outside the system's ANSI code page still arrives whole.
#pragma once
#include <stddef.h>
#include <wchar.h>

enum class standard_stream { output, error };

// Writes the parts one after the other to the process's standard output or standard
// error, as they stand (a line feed stays one byte). Nothing happens when the process has
// no such stream, as a graphical program started without redirection has none; a write
// that fails is not retried.
void write_text(standard_stream stream, const wchar_t* const* parts, size_t count);

template <size_t count>
void write_text(standard_stream stream, const wchar_t* const (&parts)[count]) {
    write_text(stream, parts, count);
}
