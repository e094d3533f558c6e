#include "payload/directories.h"
bool ensure_directory(const wchar_t*) { return false; }
bool create_parent_directories(const wchar_t*) { return false; }
