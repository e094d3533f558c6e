#include "child/command_line.h"
wchar_t child_command_line[command_line_capacity];
void build_child_command_line() {}
