// Writes every record of the attached data below the target directory.
#pragma once
#include "launcher/wide_text.h"

// The target path of the first record: the image started as the child.
extern wchar_t main_executable_path[path_capacity];

void unpack_attached_data();
