#include "payload/file_crc.h"

#include <windows.h>
#include <zlib.h>

// The file is walked through views of this many bytes, so that neither the address space
// nor the working set has to hold a large file at once. A multiple of the system's
// allocation granularity (64 KiB), as every view offset must be.
static constexpr uint64_t crc_view_size = 8u << 20;

uint32_t file_crc32(const wchar_t* path) {
    // Others may go on reading, writing and deleting the file while we read it.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    // The full 64-bit size: a file of 4 GiB or more is checksummed in full, not modulo 2^32.
    LARGE_INTEGER file_size;
    if (!GetFileSizeEx(file, &file_size) || file_size.QuadPart <= 0) {
        // The system refuses to map an empty file; it counts as unavailable either way.
        (void)CloseHandle(file);
        return 0;
    }
    uint64_t size = static_cast<uint64_t>(file_size.QuadPart);
    // Maximum size 0: the mapping covers the file as it is now. A file cut shorter since it
    // was sized makes a view below fail instead of reading past the mapping.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        (void)CloseHandle(file);
        return 0;
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    for (uint64_t offset = 0; offset < size; offset += crc_view_size) {
        uint64_t length = size - offset < crc_view_size ? size - offset : crc_view_size;
        const void* view = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(offset >> 32),
                                         static_cast<DWORD>(offset), static_cast<SIZE_T>(length));
        if (view == nullptr) {
            (void)CloseHandle(mapping);
            (void)CloseHandle(file);
            return 0;
        }
        crc = crc32(crc, static_cast<const Bytef*>(view), static_cast<uInt>(length));
        (void)UnmapViewOfFile(view);
    }
    (void)CloseHandle(mapping);
    (void)CloseHandle(file);
    // 0 means unavailable to the caller, so a true CRC-32 of 0 is reported as 1.
    uint32_t result = static_cast<uint32_t>(crc);
    return result == 0 ? 1 : result;
}
