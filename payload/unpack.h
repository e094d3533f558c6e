// Writes every record of the attached data below the target directory.
#pragma once
#include <stddef.h>
#include <wchar.h>

// Pulls records from the open reader up to the end marker and writes each one below
// `target_directory`, leaving alone files whose CRC-32 already matches. The target path of
// the first record, the image started as the child, goes into `main_executable_path`
// (`capacity` units), which stays empty when there is no record. Ends the launcher on any
// failure.
void unpack_attached_data(const wchar_t* target_directory, wchar_t* main_executable_path, size_t capacity);
