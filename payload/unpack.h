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
// Each file written is checked against its record's CRC-32 as it is written; one that does
// not match, or whose writing is cut short, is deleted as the launcher ends, with
// fatal_decode_error for damaged data. A record that differs from the index of `checks`
// (when they were made from one) is damaged data too, found before its file is written.
// Ends the launcher on any failure. `held_counts` as for check_file (payload/file_crc.h).
void unpack_attached_data(const wchar_t* target_directory, wchar_t* main_executable_path, size_t capacity,
                          const file_checks& checks, bool held_counts = false);

// Lets go of the file being written, if there is one at the moment: its handle closes, and
// the file goes with it (marked to go with its handle, or deleted by name where the mark
// was refused). For a failure's release (base/fatal.h), so that no other start finds the
// file held while a failure box is open.
void abandon_file_being_written();
