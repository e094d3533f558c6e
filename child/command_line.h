// The child's command line: the launcher's own arguments, after its fixed ones, quoted again.
#pragma once
#include "base/wide_text.h"

// CreateProcessW may write into this buffer, so it stays writable.
extern wchar_t child_command_line[command_line_capacity];

// Splits the launcher's command line as the system does, puts `launcher_path` (the
// launcher's full path) in place of the first element and the fixed arguments, with
// `app_directory` for {APP_DIR}, after it, and writes the elements into
// child_command_line. A line that would not fit, a command line the system cannot split,
// or an empty launcher path is the abnormal stop.
void build_child_command_line(const wchar_t* launcher_path, const wchar_t* app_directory);

// The writing half of build_child_command_line, over any vector (tests feed it tables):
// empties child_command_line, then appends the elements, one blank between two, each
// quoted where the system's splitter needs it (an empty element as "").
void write_child_command_line(wchar_t* const* arguments, int count);
