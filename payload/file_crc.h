// Files already on disk against the records of the attached data: size and CRC-32.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The CRC-32 of zlib's `crc32` (and of every record's crc field), continued from `crc` over
// `size` bytes; 0 starts a new one. libdeflate's: carry-less multiplication where the
// processor has it.
uint32_t crc32_of(uint32_t crc, const void* data, size_t size);

// True when content whose CRC-32 is `content_crc` is what a record's `crc` stands for: the
// same value, or 1 for content whose CRC-32 is 0 (an empty file's among them).
inline bool crc_stands_for(uint32_t content_crc, uint32_t crc) {
    return content_crc == crc || (content_crc == 0 && crc == 1);
}

// What a file on disk is to a record. `unknown`: not looked at, or not to be trusted.
enum class file_check : uint8_t { unknown, up_to_date, differs };

// What a check saw of a file that differs, so that a later look can tell whether anyone
// has changed the file since. `known` false: there was nothing to go by (the file could not
// be opened for another reason than being missing: in use, a folder, access denied).
struct file_seen {
    bool known;
    bool exists;
    uint64_t size;
    uint64_t last_write;  // FILETIME units
};

// Compares the file at `path` with a record's `size` and `crc`: up to date when it exists,
// has that size and its CRC-32 is `crc`, or is 0 where `crc` is 1 (the crc stored for such
// content, an empty file's among them). The file is opened read-only with every sharing
// allowed and read through `buffer` (`capacity` bytes) a piece at a time; a file that fits
// takes one read. When it differs, `seen` (unless null) tells what was seen.
// With `held_counts`, a file that cannot be opened because another process holds it
// without letting others read, and that has the record's size, is up to date: pass it only
// for a folder whose marker names this very build (launcher/target_folder.h), where every
// file was once written whole and the holder is the application itself.
file_check check_file(const wchar_t* path, uint64_t size, uint32_t crc, unsigned char* buffer, size_t capacity,
                      file_seen* seen, bool held_counts = false);

// True when the file at `path` looks now as `seen` describes it: still missing, or there
// with the same size and last-write time. False when `seen` is not known.
bool file_unchanged_since(const wchar_t* path, const file_seen& seen);
