// Writes every record of the attached data below the target directory.
#pragma once
#include "base/wide_text.h"

// The target path of the first record: the image started as the child. Empty until the
// first record has been read.
extern wchar_t main_executable_path[path_capacity];

// Pulls records from the open reader up to the end marker and writes each one below the
// target directory, leaving alone files whose CRC-32 already matches. Ends the launcher on
// any failure.
void unpack_attached_data();
