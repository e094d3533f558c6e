// What the files below a target folder looked like when they were last found whole: a warm
// start compares their metadata with it, and reads by content only what it cannot trust.
#pragma once
#include <stdint.h>
#include <wchar.h>

// The record's file at the top of the target folder; `paxolt` packs no name beginning with
// ".paxolt-" there.
#define FILE_RECORD_NAME L".paxolt-files"

// The fields of a file's metadata that a folder may fail to keep (FAT has no change time, a
// network redirector may make up file ids): the guard stops comparing such a field there.
// The size is always compared.
enum file_record_field : uint8_t {
    record_field_last_write = 1,
    record_field_change = 2,
    record_field_id = 4,
    record_field_attributes = 8,
};
constexpr unsigned guarded_field_count = 4;
// A field stops being compared once it has differed on every file on this many starts in a
// row, each time with every file then found whole by content.
constexpr uint8_t unstable_field_starts = 3;
// An entry written this close to its record (FILETIME units: 2 s, FAT's step) may change
// again without its times showing it.
constexpr uint64_t racy_window = 2 * 10000000ull;

// What the comparison found, for the check and for the record written after it.
struct record_comparison {
    // Per record of the index: true when its file's metadata matches the record, so that its
    // content is not read. Null when every file is read.
    bool* trusted = nullptr;
    // A new record is due once the files are found whole: none matched in full.
    bool record_due = true;
    // The guarded fields that differed on every file whose size did not.
    uint8_t unstable_fields = 0;
    // The guard as the record held it: starts in a row each field differed, and the fields
    // no longer compared.
    uint8_t streaks[guarded_field_count] = {};
    uint8_t ignored_fields = 0;
    // FILETIME taken before any file was looked at: the next record's time, so that a file
    // changed at any moment after that counts as racy against it.
    uint64_t compared_at = 0;
};

// Compares the files of `index`'s `count` records below `target_directory` with the
// folder's record, each folder listed once. Every file is to be read (`trusted` null) when
// the marker does not name this build (`marked` false), when there is no record or it is
// damaged, when it was made for another file list or build, or in an earlier boot than
// this one. Otherwise a file is trusted when its size, last-write time, change time, file
// id and attributes (those the guard still compares) are the record's, it is no reparse
// point, not offline and not recalled from elsewhere on access, and it was not written
// within racy_window of the record.
record_comparison compare_file_record(const unsigned char* index, uint32_t count, const wchar_t* target_directory,
                                      bool marked);

// Writes the folder's record anew, whole under a name of its own, then renamed over the
// old one: the metadata of every file as listed now, with the time `comparison` was made.
// Call it under the unpack lock, with no handle open on the files, once each file is known
// to match its record by content. `check_passed`: the check found every file whole and
// wrote none, which is when the guard counts the fields that differed on every file. A
// file that cannot
// be listed leaves the folder without a record.
void write_file_record(const record_comparison& comparison, const unsigned char* index, uint32_t count,
                       const wchar_t* target_directory, bool check_passed);

// Writes `size` bytes at `bytes` as the file `name` in `folder`, whole: under a name of this
// process's own first, then renamed over any older file of that name, so that no reader
// ever sees part of it. False, with nothing left behind, when that fails.
bool write_file_whole(const wchar_t* folder, const wchar_t* name, const void* bytes, uint32_t size);

// Frees what `comparison` holds.
void forget_record_comparison(record_comparison& comparison);

// Test-facing: the moment this boot began, in seconds since 1601; 0 (unless a test sets
// it) takes it from the clocks: the system time less the time since the boot.
extern uint64_t file_record_boot_instant;
