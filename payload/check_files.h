// The check that lets a warm start skip decoding: every file of the index, looked at below
// the target directory before any decoder exists.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "payload/file_crc.h"

// Most files a check runs on at once.
constexpr unsigned max_check_threads = 2;

// What one check found, for the record loop: the run sequence takes it from the check and
// hands it to unpack_attached_data, and frees it with forget_file_checks.
struct file_checks {
    bool up_to_date = false;   // every file of the index is, and nothing needs decoding or writing
    unsigned threads_used = 0;  // the threads the check ran on

    // What the record loop asks about (checked_file_state).
    struct entry {
        uint64_t size;    // the record's, kept for the ordering so the index is walked once
        uint32_t offset;  // of the record in the index
        file_check state;
    };
    // A thread stops at the first file that differs, so each thread has at most one.
    struct difference {
        uint32_t number;  // UINT32_MAX: none
        file_seen seen;
    };
    const unsigned char* index = nullptr;
    uint32_t count = 0;
    entry* entries = nullptr;                // `count` of them, in stream order
    const wchar_t* target_directory = nullptr;  // the caller's, which outlives the checks
    bool held_counts = false;
    difference differences[max_check_threads] = {};
};

// Takes the launcher's index apart, ending the launcher with fatal_decode_error when it is
// damaged and with fatal_target_path_error when a name cannot fit a path below
// `target_directory`: before the target folder is made or anything written. Gives the
// number of records, for check_attached_files.
uint32_t check_attached_index(const wchar_t* target_directory);

// Checks every file of the launcher's index, which check_attached_index found `count`
// records in, below `target_directory`: there, of the record's size, with the record's
// CRC-32; up_to_date when all of them are, and then `main_executable_path` (`capacity`
// units) holds the first record's target path (empty when there is no record). It stops at
// the first file that differs. `held_counts` as for check_file (payload/file_crc.h). A
// record whose entry in `trusted` (when not null, one a record) is true is up to date
// without being read: its metadata matched the folder's record (payload/file_record.h).
file_checks check_attached_files(uint32_t count, const wchar_t* target_directory, wchar_t* main_executable_path,
                                 size_t capacity, bool held_counts, const bool* trusted = nullptr);

// Both over `index_size` bytes of index at `index`; tests check their own indexes with it.
file_checks check_indexed_files(const unsigned char* index, uint64_t index_size, const wchar_t* target_directory,
                                wchar_t* main_executable_path, size_t capacity, bool held_counts = false);

// The launcher's index, which check_attached_index takes apart.
const unsigned char* attached_index();

// For the record loop, under the unpack lock: what `checks` found of record `number`
// (counted from 0) of the stream, given as the stream holds it, with `target_path`, its
// path below `target_directory`. `unknown` when the check did not get to it, when the record
// is not the index's, when the checks were made below another folder, and when a file found
// to differ has changed since.
file_check checked_file_state(const file_checks& checks, uint32_t number, const wchar_t* name, uint64_t size,
                              uint32_t crc, const wchar_t* target_directory, const wchar_t* target_path);

// True when record `number` (counted from 0) of the stream, as the stream holds it, is the
// index's record of that number, or when `checks` were made without an index. The tool
// made the index from the very stream, so a record that differs from it, or a stream that
// ends elsewhere than the index (index_ends_at, given the number of records), is a damaged
// copy of the launcher, found before its file is written.
bool record_matches_index(const file_checks& checks, uint32_t number, const wchar_t* name, uint64_t size,
                          uint32_t crc);
inline bool index_ends_at(const file_checks& checks, uint32_t number) {
    return checks.index == nullptr || number == checks.count;
}

// Frees what `checks` holds; it then finds nothing.
void forget_file_checks(file_checks& checks);

// Test-facing: the files of an index are checked on two threads once the bytes to read, with
// an allowance for each file's open, come to this many (8 MiB unless a test changes it).
extern uint64_t file_check_parallel_work;
