// Writes every record of the attached data below the target directory.
#pragma once
#include <stddef.h>
#include <wchar.h>

// True when a record name stays below the target folder: no drive, no leading separator,
// no empty, "." or ".." folder name. The launcher takes any other name for damaged data.
bool record_name_stays_below(const wchar_t* name);

// Pulls records from the open reader up to the end marker and writes each one below
// `target_directory`, leaving alone files already up to date: of the record's size and
// with its CRC-32, as found by the check before the lock (payload/check_files.h) or checked
// here. Drops what that check found when it is done. The target path of
// the first record, the image started as the child, goes into `main_executable_path`
// (`capacity` units), which stays empty when there is no record. Ends the launcher on any
// failure. `held_counts` as for check_file (payload/file_crc.h).
void unpack_attached_data(const wchar_t* target_directory, wchar_t* main_executable_path, size_t capacity,
                          bool held_counts = false);
