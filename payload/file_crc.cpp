#include "payload/file_crc.h"

#include <libdeflate.h>
#include <windows.h>

uint32_t crc32_of(uint32_t crc, const void* data, size_t size) { return libdeflate_crc32(crc, data, size); }

static uint64_t as_uint64(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

static file_check differs(file_seen* seen, bool known, bool exists, uint64_t size, uint64_t last_write) {
    if (seen != nullptr) {
        *seen = {known, exists, size, last_write};
    }
    return file_check::differs;
}

// What differs about an open file: its size and last-write time as they are now.
static file_check differs_open(file_seen* seen, HANDLE file, uint64_t size) {
    FILETIME written;
    bool known = GetFileTime(file, nullptr, nullptr, &written) != FALSE;
    return differs(seen, known, true, size, as_uint64(written.dwHighDateTime, written.dwLowDateTime));
}

// The size of a file that cannot be opened, from its folder's entry; UINT64_MAX if unknown.
static uint64_t size_without_opening(const wchar_t* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return UINT64_MAX;
    }
    return as_uint64(data.nFileSizeHigh, data.nFileSizeLow);
}

file_check check_file(const wchar_t* path, uint64_t size, uint32_t crc, unsigned char* buffer, size_t capacity,
                      file_seen* seen, bool held_counts) {
    // Others may go on reading, writing and deleting the file while we read it. A launcher
    // writing it shares it with writers only, so while it does, this open fails.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // A launcher rewriting the file holds it too, but it made the file empty first, and
        // the file has its size again only once the last byte is in.
        if (held_counts && error == ERROR_SHARING_VIOLATION && size_without_opening(path) == size) {
            return file_check::up_to_date;
        }
        bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return differs(seen, missing, false, 0, 0);
    }
    // The full 64-bit size; a file of another size is not the record's, whatever its CRC-32.
    LARGE_INTEGER file_size;
    if (!GetFileSizeEx(file, &file_size)) {
        (void)CloseHandle(file);
        return differs(seen, false, true, 0, 0);
    }
    if (static_cast<uint64_t>(file_size.QuadPart) != size) {
        file_check result = differs_open(seen, file, static_cast<uint64_t>(file_size.QuadPart));
        (void)CloseHandle(file);
        return result;
    }
    // The last read asks for one byte more than is left, where the buffer has room: a file
    // that has grown since it was sized then shows it, and a file that fits takes one call.
    // A read that fails, or gives nothing or too much, means the file changed meanwhile.
    uint32_t file_crc = 0;
    bool whole = true;
    for (uint64_t left = size; left > 0;) {
        DWORD want = left < capacity ? static_cast<DWORD>(left + 1) : static_cast<DWORD>(capacity);
        DWORD got = 0;
        if (!ReadFile(file, buffer, want, &got, nullptr) || got == 0 || got > left) {
            whole = false;
            break;
        }
        file_crc = crc32_of(file_crc, buffer, got);
        left -= got;
    }
    file_check result = file_check::up_to_date;
    if (!whole || !crc_stands_for(file_crc, crc)) {
        result = differs_open(seen, file, size);
    }
    (void)CloseHandle(file);
    return result;
}

bool file_unchanged_since(const wchar_t* path, const file_seen& seen) {
    if (!seen.known) {
        return false;
    }
    WIN32_FILE_ATTRIBUTE_DATA now;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &now)) {
        DWORD error = GetLastError();
        return !seen.exists && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    }
    return seen.exists && (now.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           as_uint64(now.nFileSizeHigh, now.nFileSizeLow) == seen.size &&
           as_uint64(now.ftLastWriteTime.dwHighDateTime, now.ftLastWriteTime.dwLowDateTime) == seen.last_write;
}
