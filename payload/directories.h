// Creation of the folders above a file, remembering the folders known to exist.
#pragma once

bool ensure_directory(const wchar_t* folder_path);
bool create_parent_directories(const wchar_t* file_path);
