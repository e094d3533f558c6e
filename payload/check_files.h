// The check that lets a warm start skip decoding: every file of the index, looked at below
// the target directory before any decoder exists.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "payload/file_crc.h"

// Checks every file of the launcher's index below `target_directory`: there, of the
// record's size, with the record's CRC-32. True when all of them are: `main_executable_path`
// (`capacity` units) then holds the first record's target path (empty when there is no
// record), and nothing needs decoding or writing. False at the first file that differs.
// An index that is damaged ends the launcher with fatal_decode_error before any file is
// looked at. What was found is kept for the record loop (checked_file_state).
// `held_counts` as for check_file (payload/file_crc.h).
bool attached_files_up_to_date(const wchar_t* target_directory, wchar_t* main_executable_path, size_t capacity,
                               bool held_counts);

// Takes the launcher's index apart as the check does, ending the launcher with
// fatal_decode_error when it is damaged and with fatal_target_path_error when a name cannot
// fit a path below `target_directory`: before the target folder is made or anything written.
void check_attached_index(const wchar_t* target_directory);

// The same over `index_size` bytes of index at `index`; tests check their own indexes with it.
bool indexed_files_up_to_date(const unsigned char* index, uint64_t index_size, const wchar_t* target_directory,
                              wchar_t* main_executable_path, size_t capacity, bool held_counts = false);

// For the record loop, under the unpack lock: what the last check found of record `number`
// (counted from 0) of the stream, given as the stream holds it, with `target_path`, its
// path below `target_directory`. `unknown` when the check did not get to it, when the record
// is not the index's, and when a file found to differ has changed since.
file_check checked_file_state(uint32_t number, const wchar_t* name, uint64_t size, uint32_t crc,
                              const wchar_t* target_directory, const wchar_t* target_path);

// Drops what the last check found; the record loop does when it is done.
void forget_file_checks();

// Test-facing: the files of an index are checked on two threads once the bytes to read, with
// an allowance for each file's open, come to this many (8 MiB unless a test changes it).
extern uint64_t file_check_parallel_work;
// Test-facing: how many threads the last check ran on.
extern unsigned file_check_threads_used;
