#include "payload/unpack.h"

#include <stdint.h>
#include <stdlib.h>
#include <windows.h>

#include <atomic>

#include "base/fatal.h"
#include "base/paths.h"
#include "base/wide_text.h"
#include "payload/check_files.h"
#include "payload/directories.h"
#include "payload/file_crc.h"
#include "payload/reader.h"
#include "payload/record_name.h"

static wchar_t record_name[name_capacity];

// The next unit of a record name in the record stream.
static uint16_t next_stream_unit() {
    uint16_t unit = 0;
    read_attached_data(&unit, sizeof unit);
    return unit;
}
static wchar_t target_path[path_capacity];
// Content passes through here one chunk at a time, whatever the size of the file.
static constexpr uint32_t write_chunk_size = 32768;
static unsigned char write_buffer[write_chunk_size];
// Files on disk are read through this many bytes, as a check reads them.
static constexpr size_t check_buffer_size = 256 * 1024;
// How long a file to be written may be held by a reader before that counts as a failure.
static constexpr DWORD sharing_wait_ms = 3000;
static constexpr DWORD sharing_retry_ms = 10;

// Makes room at `path` for the record's file: what stands there was found by a failed
// create. A read-only, hidden or system file loses those attributes, which an overwrite
// does not pass (the record's file never had them); an empty folder is removed. A folder
// that holds anything, or a link, is left alone and ends the launcher.
static void clear_the_way(const wchar_t* path, DWORD attributes) {
    if (is_link(path, attributes)) {
        fatal_link_error(path);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if (!RemoveDirectoryW(path)) {
            fatal_open_error(path, GetLastError());
        }
        return;
    }
    if ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0 &&
        !SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL)) {
        fatal_open_error(path, GetLastError());
    }
}

// Opens the record's file for writing, in place from the first byte; others may only write
// while we do. A file that is not there yet is made by the first call, which takes a link
// standing at the name for an entry like any other and never follows it. Another
// launcher's check, made without the lock, may be reading the file at this moment, for as
// long as one read of it takes: a sharing violation is tried again for a while before it
// counts. DELETE access, so that the file can be marked to go with its handle. Ends the
// launcher with the system's reason when the file cannot be opened.
static HANDLE open_for_writing(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE | DELETE, FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        return file;
    }
    DWORD error = GetLastError();
    // An entry that the create meets but that cannot be looked at (a link to nothing, where
    // the system looks through links) is not written through either.
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        fatal_open_error(path, error);
    }
    clear_the_way(path, attributes);
    for (DWORD waited = 0;; waited += sharing_retry_ms) {
        file = CreateFileW(path, GENERIC_WRITE | DELETE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            return file;
        }
        error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION || waited >= sharing_wait_ms) {
            fatal_open_error(path, error);
        }
        Sleep(sharing_retry_ms);
    }
}

// The file being written, from its open until it is found whole or let go: taken out by
// one exchange, so that either the unpack or a failure's release closes it, never both.
static std::atomic<HANDLE> file_being_written{INVALID_HANDLE_VALUE};
// Whether it is marked to go with its handle; written before the file is put in the slot.
static bool file_being_written_marked = false;

void abandon_file_being_written() {
    HANDLE file = file_being_written.exchange(INVALID_HANDLE_VALUE);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    (void)CloseHandle(file);
    if (!file_being_written_marked) {
        (void)DeleteFileW(target_path);
    }
}

// Closes `file`, which the unpack writes, unless a failure's release has closed it already.
static void close_file_written(HANDLE file) {
    if (file_being_written.exchange(INVALID_HANDLE_VALUE) == file) {
        (void)CloseHandle(file);
    }
}

// Marks the file open on `file` to go when its last handle closes, or takes the mark away.
// The mark needs the handle's DELETE access; the system refuses it where a file cannot be
// deleted at all.
static bool set_delete_on_close(HANDLE file, bool remove) {
    FILE_DISPOSITION_INFO disposition = {static_cast<BOOLEAN>(remove ? TRUE : FALSE)};
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

void unpack_attached_data(const wchar_t* target_directory, wchar_t* main_executable_path, size_t capacity,
                          const file_checks& checks, bool held_counts) {
    unsigned char* check_buffer = static_cast<unsigned char*>(malloc(check_buffer_size));
    if (check_buffer == nullptr) {
        fatal_out_of_memory();
    }
    main_executable_path[0] = L'\0';
    size_t target_units = wcslen(target_directory);
    for (uint32_t number = 0;; ++number) {
        size_t name_units = read_record_name(next_stream_unit, record_name);
        if (name_units == 0) {
            if (!index_ends_at(checks, number)) {
                fatal_decode_error();
            }
            break;
        }
        // A path the buffer cannot hold is named, before anything is written for it.
        if (!join_path(target_path, path_capacity, target_directory, record_name)) {
            fatal_target_path_error(target_directory, record_name);
        }
        if (main_executable_path[0] == L'\0') {
            copy_bounded(main_executable_path, capacity, target_path);
        }

        // Both fields are little-endian, like the platform.
        uint64_t size = 0;
        uint32_t crc = 0;
        read_attached_data(&size, sizeof size);
        read_attached_data(&crc, sizeof crc);
        if (!record_matches_index(checks, number, record_name, size, crc)) {
            fatal_decode_error();
        }

        // What the check before the lock found is not looked for again; a file it did not
        // get to, or that has changed since, is checked now.
        file_check state = checked_file_state(checks, number, record_name, size, crc, target_directory, target_path);
        if (state == file_check::unknown) {
            state = check_file(target_path, size, crc, check_buffer, check_buffer_size, nullptr, held_counts);
        }
        // INVALID_HANDLE_VALUE: the file is up to date, its content is read and dropped.
        HANDLE file = INVALID_HANDLE_VALUE;
        if (state != file_check::up_to_date) {
            folder_failure failure = create_parent_directories(target_path, target_units);
            if (failure.code != 0 || failure.link) {
                target_path[failure.folder_units] = L'\0';
                if (failure.link) {
                    fatal_link_error(target_path);
                }
                fatal_folder_error(target_path, failure.code);
            }
            file = open_for_writing(target_path);
        }
        // Until its CRC-32 is found right, a file goes with its handle: however the launcher
        // ends meanwhile (damaged data found by the decoder, a write that fails, a kill), no
        // part of it stays in place, nor the older file it was written over.
        bool delete_marked = file != INVALID_HANDLE_VALUE && set_delete_on_close(file, true);
        if (file != INVALID_HANDLE_VALUE) {
            file_being_written_marked = delete_marked;
            file_being_written.store(file);
        }
        uint32_t written_crc = 0;
        for (uint64_t remaining = size; remaining != 0;) {
            uint32_t chunk = remaining < write_chunk_size ? static_cast<uint32_t>(remaining) : write_chunk_size;
            read_attached_data(write_buffer, chunk);
            if (file != INVALID_HANDLE_VALUE) {
                written_crc = crc32_of(written_crc, write_buffer, chunk);
                DWORD written = 0;
                if (!WriteFile(file, write_buffer, chunk, &written, nullptr)) {
                    fatal_unpack_error(GetLastError());
                }
            }
            remaining -= chunk;
        }
        if (file == INVALID_HANDLE_VALUE) {
            continue;
        }
        // Damaged data decodes to content that matches no record: this file is not the
        // application's, and its closing takes it away.
        if (!crc_stands_for(written_crc, crc)) {
            abandon_file_being_written();
            fatal_decode_error();
        }
        if (delete_marked && !set_delete_on_close(file, false)) {
            DWORD error = GetLastError();
            abandon_file_being_written();
            fatal_unpack_error(error);
        }
        close_file_written(file);
    }
    free(check_buffer);
}
