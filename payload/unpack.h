// Writes every record of the attached data below the target directory.
#pragma once
#include <stddef.h>
#include <wchar.h>

#include "payload/check_files.h"

// Pulls records from the open reader up to the end marker and writes each one below
// `target_directory`, leaving alone files already up to date: of the record's size and
// with its CRC-32, as `checks`, the check before the lock, found them, or checked here. The
// target path of the first record, the image started as the child, goes into
// `main_executable_path` (`capacity` units), which stays empty when there is no record.
// Ends the launcher on any failure. `held_counts` as for check_file (payload/file_crc.h).
void unpack_attached_data(const wchar_t* target_directory, wchar_t* main_executable_path, size_t capacity,
                          const file_checks& checks, bool held_counts = false);
