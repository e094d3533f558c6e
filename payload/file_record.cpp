// The record is one little-endian binary file, read and written whole:
//   header   magic "PXFILES1", the number of entries, the CRC-32 of the index's names, sizes
//            and crcs as walked, the kind of file id, the guard (a count a field, the mask
//            of fields no longer compared), the boot instant in seconds, the record's time
//            and the build's name
//   entries  one a record of the index, in its order: size, last-write time, change time,
//            file id (128 bits; a 64-bit id in its low half), attributes
//   trailer  the CRC-32 of all that precedes it
// A record of any other length or trailer is damaged, and every file is read.
//
// A file's metadata comes from a listing of its folder (GetFileInformationByHandleEx over a
// folder handle), one pass a folder for every file in it, which costs a few requests where
// opening, sizing and closing each file costs three a file.
#include "payload/file_record.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "base/config.h"
#include "base/fatal.h"
#include "base/paths.h"
#include "base/wide_text.h"
#include "payload/attached_index.h"
#include "payload/file_crc.h"

uint64_t file_record_boot_instant = 0;

static constexpr char record_magic[8] = {'P', 'X', 'F', 'I', 'L', 'E', 'S', '1'};
// Which listing gave the file ids.
static constexpr uint32_t id_kind_128 = 128;
static constexpr uint32_t id_kind_64 = 64;
// The system's values for the attributes of data kept elsewhere, which the cross
// compiler's headers lack.
static constexpr DWORD recall_on_open_attribute = 0x00040000;
static constexpr DWORD recall_on_data_access_attribute = 0x00400000;
// Attributes that say the data is not (all) in the file: it must be read to be trusted.
static constexpr DWORD never_trusted_attributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                                  FILE_ATTRIBUTE_OFFLINE | recall_on_open_attribute |
                                                  recall_on_data_access_attribute;
// One listing call fills this much; most folders take one call.
static constexpr DWORD listing_buffer_size = 64 * 1024;

struct record_header {
    char magic[8];
    uint32_t count;
    uint32_t list_crc;
    uint32_t id_kind;
    uint8_t streaks[guarded_field_count];
    uint8_t ignored_fields;
    uint8_t reserved[3];
    uint64_t boot_instant;
    uint64_t recorded_at;
    wchar_t build[16];
};

struct record_entry {
    uint64_t size;
    uint64_t last_write;
    uint64_t change;
    uint8_t id[16];
    uint32_t attributes;
    uint32_t found;  // 0: the listing did not show it
};
static_assert(sizeof(record_entry) == 48, "the record's entries are 48 bytes");

static size_t record_bytes(uint32_t count) {
    return sizeof(record_header) + static_cast<size_t>(count) * sizeof(record_entry) + sizeof(uint32_t);
}

// A file of the index, for grouping by folder: the units of its name up to the last
// separator name its folder (0: the target itself).
struct listed_name {
    const uint16_t* name;
    uint32_t folder_units;
    uint32_t name_units;
    uint32_t number;
};

static int compare_units(const uint16_t* a, size_t a_units, const uint16_t* b, size_t b_units) {
    // Names on the volume compare without case, as the system finds them.
    int order = CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a), static_cast<int>(a_units),
                                     reinterpret_cast<const wchar_t*>(b), static_cast<int>(b_units), TRUE);
    return order - CSTR_EQUAL;
}

// By folder, then by the name within it.
static int folder_then_leaf(const void* left, const void* right) {
    const listed_name& a = *static_cast<const listed_name*>(left);
    const listed_name& b = *static_cast<const listed_name*>(right);
    int order = compare_units(a.name, a.folder_units, b.name, b.folder_units);
    if (order != 0) {
        return order;
    }
    uint32_t a_leaf = a.folder_units == 0 ? 0 : a.folder_units + 1;
    uint32_t b_leaf = b.folder_units == 0 ? 0 : b.folder_units + 1;
    return compare_units(a.name + a_leaf, a.name_units - a_leaf, b.name + b_leaf, b.name_units - b_leaf);
}

// The index's files grouped by folder (`count` of them, malloc'd), and the CRC-32 of its
// names, sizes and crcs into `list_crc`.
static listed_name* group_by_folder(const unsigned char* index, uint32_t count, uint32_t* list_crc) {
    listed_name* names = static_cast<listed_name*>(malloc((count + 1) * sizeof *names));
    if (names == nullptr) {
        fatal_out_of_memory();
    }
    uint32_t crc = 0;
    index_record record;
    for (uint32_t number = 0, offset = 0; number < count; ++number) {
        offset = read_index_record(index, offset, &record);
        uint32_t folder_units = 0;
        for (uint32_t unit = 0; unit < record.name_units; ++unit) {
            if (record.name[unit] == L'\\' || record.name[unit] == L'/') {
                folder_units = unit;
            }
        }
        names[number] = {record.name, folder_units, static_cast<uint32_t>(record.name_units), number};
        crc = crc32_of(crc, record.name, (record.name_units + 1) * sizeof(uint16_t));
        crc = crc32_of(crc, &record.size, sizeof record.size);
        crc = crc32_of(crc, &record.crc, sizeof record.crc);
    }
    *list_crc = crc;
    qsort(names, count, sizeof *names, folder_then_leaf);
    return names;
}

// The class that lists 128-bit ids until a volume refuses it; the one with 64-bit ids then.
static FILE_INFO_BY_HANDLE_CLASS listing_class = FileIdExtdDirectoryInfo;

// How a volume, or its driver, says it has no such class.
static bool refuses_class(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_LEVEL;
}

// Both classes' entries share their first fields, up to the name's length; the id and the
// name stand at offsets of their own.
static_assert(offsetof(FILE_ID_EXTD_DIR_INFO, FileNameLength) == offsetof(FILE_ID_BOTH_DIR_INFO, FileNameLength) &&
                  offsetof(FILE_ID_EXTD_DIR_INFO, ChangeTime) == offsetof(FILE_ID_BOTH_DIR_INFO, ChangeTime),
              "the two listings share their leading fields");

// Lists the folder of `group` (`group_size` names of one folder, in order) once, and fills
// `entries` (by record number) for each of them it shows. Stops as soon as all are found.
static void list_folder(const wchar_t* target_directory, const listed_name* group, uint32_t group_size,
                        record_entry* entries, unsigned char* buffer) {
    // The folder's own name, the first units of its files' names, which fit below the
    // target with them (check_attached_index).
    wchar_t folder_name[name_capacity];
    memcpy(folder_name, group[0].name, group[0].folder_units * sizeof(wchar_t));
    folder_name[group[0].folder_units] = L'\0';
    wchar_t path[path_capacity];
    if (group[0].folder_units == 0) {
        copy_bounded(path, path_capacity, target_directory);
    } else if (!join_path(path, path_capacity, target_directory, folder_name)) {
        return;
    }
    HANDLE folder = CreateFileW(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        return;
    }
    uint32_t leaf = group[0].folder_units == 0 ? 0 : group[0].folder_units + 1;
    uint32_t found = 0;
    while (found < group_size) {
        if (!GetFileInformationByHandleEx(folder, listing_class, buffer, listing_buffer_size)) {
            // A volume without 128-bit ids refuses their class before it lists anything.
            if (listing_class == FileIdExtdDirectoryInfo && refuses_class(GetLastError())) {
                listing_class = FileIdBothDirectoryInfo;
                continue;
            }
            break;
        }
        bool wide_ids = listing_class == FileIdExtdDirectoryInfo;
        size_t id_offset = wide_ids ? offsetof(FILE_ID_EXTD_DIR_INFO, FileId) : offsetof(FILE_ID_BOTH_DIR_INFO, FileId);
        size_t name_offset =
            wide_ids ? offsetof(FILE_ID_EXTD_DIR_INFO, FileName) : offsetof(FILE_ID_BOTH_DIR_INFO, FileName);
        for (const unsigned char* at = buffer;;) {
            const FILE_ID_EXTD_DIR_INFO* info = reinterpret_cast<const FILE_ID_EXTD_DIR_INFO*>(at);
            // The group is in order: a binary search finds the entry's name in it.
            const uint16_t* name = reinterpret_cast<const uint16_t*>(at + name_offset);
            size_t name_units = info->FileNameLength / sizeof(wchar_t);
            uint32_t low = 0;
            uint32_t high = group_size;
            while (low < high) {
                uint32_t middle = low + (high - low) / 2;
                int order = compare_units(name, name_units, group[middle].name + leaf, group[middle].name_units - leaf);
                if (order == 0) {
                    record_entry* entry = &entries[group[middle].number];
                    found += entry->found == 0 ? 1 : 0;
                    entry->size = static_cast<uint64_t>(info->EndOfFile.QuadPart);
                    entry->last_write = static_cast<uint64_t>(info->LastWriteTime.QuadPart);
                    entry->change = static_cast<uint64_t>(info->ChangeTime.QuadPart);
                    memset(entry->id, 0, sizeof entry->id);
                    memcpy(entry->id, at + id_offset, wide_ids ? 16 : 8);
                    entry->attributes = info->FileAttributes;
                    entry->found = 1;
                    break;
                }
                if (order < 0) {
                    high = middle;
                } else {
                    low = middle + 1;
                }
            }
            if (info->NextEntryOffset == 0) {
                break;
            }
            at += info->NextEntryOffset;
        }
    }
    (void)CloseHandle(folder);
}

// Lists every folder of `names` once into `entries` (`count`, by record number); gives
// the kind of file id the listing gave.
static uint32_t list_files(const wchar_t* target_directory, const listed_name* names, uint32_t count,
                           record_entry* entries) {
    memset(entries, 0, count * sizeof *entries);
    unsigned char* buffer = static_cast<unsigned char*>(malloc(listing_buffer_size));
    if (buffer == nullptr) {
        fatal_out_of_memory();
    }
    for (uint32_t first = 0; first < count;) {
        uint32_t end = first + 1;
        while (end < count && compare_units(names[first].name, names[first].folder_units, names[end].name,
                                            names[end].folder_units) == 0) {
            ++end;
        }
        list_folder(target_directory, names + first, end - first, entries, buffer);
        first = end;
    }
    free(buffer);
    return listing_class == FileIdExtdDirectoryInfo ? id_kind_128 : id_kind_64;
}

static uint64_t current_boot_instant() {
    if (file_record_boot_instant != 0) {
        return file_record_boot_instant;
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t now_ms = ((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) / 10000;
    return (now_ms - GetTickCount64()) / 1000;
}

// The two clocks are read one after the other: the same boot may land on either side of a
// second's edge.
static bool same_boot(uint64_t a, uint64_t b) { return (a > b ? a - b : b - a) <= 1; }

// Reads the folder's record, `count` entries long, into `bytes` (record_bytes(count) + 1);
// true when it is whole: of that length with its trailer right. A record of another length
// reads short or long and is not.
static bool read_record(const wchar_t* target_directory, uint32_t count, unsigned char* bytes) {
    wchar_t path[path_capacity];
    if (!join_path(path, path_capacity, target_directory, FILE_RECORD_NAME)) {
        return false;
    }
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    size_t expected = record_bytes(count);
    DWORD got = 0;
    bool read = ReadFile(file, bytes, static_cast<DWORD>(expected + 1), &got, nullptr) != FALSE;
    (void)CloseHandle(file);
    if (!read || got != expected) {
        return false;
    }
    uint32_t trailer;
    memcpy(&trailer, bytes + expected - sizeof trailer, sizeof trailer);
    return crc32_of(0, bytes, expected - sizeof trailer) == trailer &&
           memcmp(bytes, record_magic, sizeof record_magic) == 0;
}

// The guarded fields in which `now` differs from `then`.
static uint8_t differing_fields(const record_entry& now, const record_entry& then, uint32_t id_kind,
                                uint32_t recorded_kind) {
    uint8_t fields = 0;
    if (now.last_write != then.last_write) {
        fields |= record_field_last_write;
    }
    if (now.change != then.change) {
        fields |= record_field_change;
    }
    if (id_kind != recorded_kind || memcmp(now.id, then.id, sizeof now.id) != 0) {
        fields |= record_field_id;
    }
    if (now.attributes != then.attributes) {
        fields |= record_field_attributes;
    }
    return fields;
}

record_comparison compare_file_record(const unsigned char* index, uint32_t count, const wchar_t* target_directory,
                                      bool marked) {
    record_comparison comparison;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    comparison.compared_at = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    if (count == 0) {
        comparison.record_due = false;
        return comparison;
    }
    if (!marked) {
        return comparison;
    }
    unsigned char* bytes = static_cast<unsigned char*>(malloc(record_bytes(count) + 1));
    if (bytes == nullptr) {
        fatal_out_of_memory();
    }
    if (!read_record(target_directory, count, bytes)) {
        free(bytes);
        return comparison;
    }
    // malloc's memory is aligned for the header and the entries that follow it.
    const record_header& header = *reinterpret_cast<const record_header*>(bytes);
    // The guard belongs to the folder, whatever build the record was made for.
    memcpy(comparison.streaks, header.streaks, sizeof comparison.streaks);
    comparison.ignored_fields = header.ignored_fields;

    uint32_t list_crc = 0;
    listed_name* names = group_by_folder(index, count, &list_crc);
    bool usable = header.count == count && header.list_crc == list_crc &&
                  wcsncmp(header.build, config_build, 16) == 0 &&
                  same_boot(header.boot_instant, current_boot_instant());
    if (!usable) {
        free(names);
        free(bytes);
        return comparison;
    }
    // The class that gave the record's ids first: a volume that refused the other then
    // refuses it again, which would cost a request a start.
    listing_class = header.id_kind == id_kind_64 ? FileIdBothDirectoryInfo : FileIdExtdDirectoryInfo;
    record_entry* listed = static_cast<record_entry*>(malloc((count + 1) * sizeof *listed));
    comparison.trusted = static_cast<bool*>(malloc(count + 1));
    if (listed == nullptr || comparison.trusted == nullptr) {
        fatal_out_of_memory();
    }
    uint32_t id_kind = list_files(target_directory, names, count, listed);
    free(names);

    // Times at or after this may belong to a change the record never saw.
    uint64_t racy_from = header.recorded_at - racy_window;
    uint32_t trusted = 0;
    uint8_t differed = 0;
    uint8_t held = 0;
    const record_entry* recorded = reinterpret_cast<const record_entry*>(bytes + sizeof header);
    for (uint32_t number = 0; number < count; ++number) {
        const record_entry& then = recorded[number];
        const record_entry& seen = listed[number];
        bool same = seen.found != 0 && then.found != 0 && seen.size == then.size &&
                    (seen.attributes & never_trusted_attributes) == 0;
        if (same) {
            uint8_t fields = differing_fields(seen, then, id_kind, header.id_kind) &
                             static_cast<uint8_t>(~comparison.ignored_fields);
            differed |= fields;
            held |= static_cast<uint8_t>(~fields);
            same = fields == 0;
        }
        // Only by a time still compared: a volume that keeps no change time says nothing by it.
        bool racy = ((comparison.ignored_fields & record_field_last_write) == 0 && then.last_write >= racy_from) ||
                    ((comparison.ignored_fields & record_field_change) == 0 && then.change >= racy_from);
        comparison.trusted[number] = same && !racy;
        trusted += comparison.trusted[number] ? 1 : 0;
    }
    // A field that one file keeps says the volume keeps it: that file was changed, not the
    // volume's way of telling.
    comparison.unstable_fields = static_cast<uint8_t>(differed & ~held);
    comparison.record_due = trusted != count;
    free(listed);
    free(bytes);
    return comparison;
}

void write_file_record(const record_comparison& comparison, const unsigned char* index, uint32_t count,
                       const wchar_t* target_directory, bool check_passed) {
    size_t size = record_bytes(count);
    unsigned char* bytes = static_cast<unsigned char*>(calloc(size, 1));
    if (bytes == nullptr) {
        fatal_out_of_memory();
    }
    // calloc's memory is aligned for both, and the entries follow the header aligned.
    static_assert(sizeof(record_header) % alignof(record_entry) == 0, "entries follow the header aligned");
    record_header& header = *reinterpret_cast<record_header*>(bytes);
    record_entry* entries = reinterpret_cast<record_entry*>(bytes + sizeof header);
    memcpy(header.magic, record_magic, sizeof record_magic);
    header.count = count;
    listed_name* names = group_by_folder(index, count, &header.list_crc);
    header.id_kind = list_files(target_directory, names, count, entries);
    free(names);

    // A field that differed on every file while every file was whole counts one more start;
    // any other start that writes a record starts its count again.
    header.ignored_fields = comparison.ignored_fields;
    for (unsigned field = 0; field < guarded_field_count; ++field) {
        uint8_t bit = static_cast<uint8_t>(1u << field);
        bool differed = check_passed && (comparison.unstable_fields & bit) != 0;
        header.streaks[field] = differed ? static_cast<uint8_t>(comparison.streaks[field] + 1) : 0;
        if (header.streaks[field] >= unstable_field_starts) {
            header.ignored_fields |= bit;
            header.streaks[field] = unstable_field_starts;
        }
    }
    header.boot_instant = current_boot_instant();
    header.recorded_at = comparison.compared_at;
    copy_bounded(header.build, 16, config_build);
    bool every_file = true;
    for (uint32_t number = 0; number < count; ++number) {
        every_file = every_file && entries[number].found != 0;
    }
    uint32_t trailer = crc32_of(0, bytes, size - sizeof trailer);
    memcpy(bytes + size - sizeof trailer, &trailer, sizeof trailer);

    if (!every_file) {
        // An old record would only be found wanting, but it says nothing true now.
        wchar_t record[path_capacity];
        if (join_path(record, path_capacity, target_directory, FILE_RECORD_NAME)) {
            (void)DeleteFileW(record);
        }
        free(bytes);
        return;
    }
    (void)write_file_whole(target_directory, FILE_RECORD_NAME, bytes, static_cast<uint32_t>(size));
    free(bytes);
}

bool write_file_whole(const wchar_t* folder, const wchar_t* name, const void* bytes, uint32_t size) {
    // A name of this process's own, so that two launchers writing at once never share one.
    wchar_t process_id[decimal_capacity];
    format_decimal(GetCurrentProcessId(), process_id);
    wchar_t temporary_name[64];
    copy_bounded(temporary_name, 64, name);
    append_bounded(temporary_name, 64, L"-");
    append_bounded(temporary_name, 64, process_id);
    append_bounded(temporary_name, 64, L".tmp");
    wchar_t temporary[path_capacity];
    wchar_t path[path_capacity];
    if (!join_path(temporary, path_capacity, folder, temporary_name) ||
        !join_path(path, path_capacity, folder, name)) {
        return false;
    }
    HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    bool whole = WriteFile(file, bytes, size, &written, nullptr) && written == size;
    (void)CloseHandle(file);
    if (!whole || !MoveFileExW(temporary, path, MOVEFILE_REPLACE_EXISTING)) {
        (void)DeleteFileW(temporary);
        return false;
    }
    return true;
}

void forget_record_comparison(record_comparison& comparison) {
    free(comparison.trusted);
    comparison = record_comparison{};
}
