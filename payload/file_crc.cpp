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

// A small file in one read. The read asks for one byte more than the file should hold: a
// file that has grown since it was sized then shows it. False when the file changed meanwhile.
static bool crc_by_one_read(HANDLE file, uint64_t size, unsigned char* buffer, size_t capacity, uint32_t* crc) {
    DWORD got = 0;
    if (size == 0) {
        *crc = 0;
        return true;
    }
    if (!ReadFile(file, buffer, static_cast<DWORD>(size < capacity ? size + 1 : capacity), &got, nullptr) ||
        got != size) {
        return false;
    }
    *crc = crc32_of(0, buffer, got);
    return true;
}

// A larger file through read-only views of this many bytes, so that neither the address
// space nor the working set holds it whole, and no buffer of ours is filled: the pages are
// the file's own, not the process's. A multiple of the allocation granularity (64 KiB), as
// every view offset must be.
static constexpr uint64_t crc_view_size = 8u << 20;

static bool crc_through_views(HANDLE file, uint64_t size, uint32_t* crc) {
    // Maximum size 0: the mapping covers the file as it is now. A file cut shorter since it
    // was sized makes a view fail instead of reading past the mapping.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        return false;
    }
    uint32_t value = 0;
    bool whole = true;
    for (uint64_t offset = 0; offset < size && whole; offset += crc_view_size) {
        uint64_t length = size - offset < crc_view_size ? size - offset : crc_view_size;
        const void* view = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(offset >> 32),
                                         static_cast<DWORD>(offset), static_cast<SIZE_T>(length));
        if (view == nullptr) {
            whole = false;
        } else {
            value = crc32_of(value, view, static_cast<size_t>(length));
            (void)UnmapViewOfFile(view);
        }
    }
    (void)CloseHandle(mapping);
    *crc = value;
    return whole;
}

file_check check_file(const wchar_t* path, uint64_t size, uint32_t crc, unsigned char* buffer, size_t capacity,
                      file_seen* seen) {
    // Others may go on reading, writing and deleting the file while we read it. A launcher
    // writing it shares it with writers only, so while it does, this open fails.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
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
    uint32_t file_crc = 0;
    bool whole = size < capacity ? crc_by_one_read(file, size, buffer, capacity, &file_crc)
                                 : crc_through_views(file, size, &file_crc);
    file_check result = file_check::up_to_date;
    if (!whole || !(file_crc == crc || (file_crc == 0 && crc == 1))) {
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
