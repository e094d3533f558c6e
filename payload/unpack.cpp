#include "payload/unpack.h"

#include <stdint.h>
#include <windows.h>

#include "base/fatal.h"
#include "base/wide_text.h"
#include "payload/directories.h"
#include "payload/file_crc.h"
#include "payload/reader.h"

static wchar_t record_name[name_capacity];
static wchar_t target_path[path_capacity];
// Content passes through here one chunk at a time, whatever the size of the file.
static constexpr uint32_t write_chunk_size = 32768;
static unsigned char write_buffer[write_chunk_size];

// True when `name` stays below the target folder: no drive, no leading separator, no
// empty, "." or ".." folder name ('/' separates as '\\' does). `paxolt` never writes
// another name, so any other is damaged data, and writing it could reach outside the target.
bool record_name_stays_below(const wchar_t* name) {
    if (name[0] != L'\0' && name[1] == L':') {
        return false;
    }
    const wchar_t* component = name;
    for (const wchar_t* at = name;; ++at) {
        if (*at == L'\\' || *at == L'/' || *at == L'\0') {
            size_t length = static_cast<size_t>(at - component);
            if (length == 0 || (component[0] == L'.' && (length == 1 || (length == 2 && component[1] == L'.')))) {
                return false;
            }
            if (*at == L'\0') {
                return true;
            }
            component = at + 1;
        }
    }
}

// Reads one record name, unit by unit, into record_name. False at the end marker.
static bool read_record_name() {
    size_t length = 0;
    for (;;) {
        uint16_t unit = 0;
        read_attached_data(&unit, sizeof unit);
        if (unit == 0) {
            break;
        }
        // A name that leaves no room for its terminator is no name the build step writes.
        if (length == name_capacity - 1) {
            fatal_decode_error();
        }
        record_name[length++] = static_cast<wchar_t>(unit);
    }
    record_name[length] = L'\0';
    if (length != 0 && !record_name_stays_below(record_name)) {
        fatal_decode_error();
    }
    return length != 0;
}

void unpack_attached_data(const wchar_t* target_directory, wchar_t* main_executable_path, size_t capacity) {
    main_executable_path[0] = L'\0';
    while (read_record_name()) {
        // One backslash whatever the target directory ends with; the name is used as it is.
        copy_bounded(target_path, path_capacity, target_directory);
        append_bounded(target_path, path_capacity, L"\\");
        append_bounded(target_path, path_capacity, record_name);
        if (main_executable_path[0] == L'\0') {
            copy_bounded(main_executable_path, capacity, target_path);
        }

        // Both fields are little-endian, like the platform.
        uint64_t size = 0;
        uint32_t crc = 0;
        read_attached_data(&size, sizeof size);
        read_attached_data(&crc, sizeof crc);

        // INVALID_HANDLE_VALUE: the file is up to date, its content is read and dropped.
        HANDLE file = INVALID_HANDLE_VALUE;
        if (file_crc32(target_path) != crc) {
            // A folder that cannot be made shows up as the failed open below.
            (void)create_parent_directories(target_path);
            // Written in place from the first byte; others may only write while we do.
            file = CreateFileW(target_path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                fatal_open_error(target_path);
            }
        }
        for (uint64_t remaining = size; remaining != 0;) {
            uint32_t chunk = remaining < write_chunk_size ? static_cast<uint32_t>(remaining) : write_chunk_size;
            read_attached_data(write_buffer, chunk);
            if (file != INVALID_HANDLE_VALUE) {
                DWORD written = 0;
                if (!WriteFile(file, write_buffer, chunk, &written, nullptr)) {
                    fatal_unpack_error(GetLastError());
                }
            }
            remaining -= chunk;
        }
        if (file != INVALID_HANDLE_VALUE) {
            (void)CloseHandle(file);
        }
    }
}
