// The child's command line: the launcher's own arguments, quoted again.
#pragma once
#include "launcher/wide_text.h"

// CreateProcessW may write into this buffer, so it stays writable.
extern wchar_t child_command_line[command_line_capacity];

void build_child_command_line();
