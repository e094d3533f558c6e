#include "tests/unpack/support.h"

#include <zlib.h>

#include <algorithm>

#include "tests/support/files.h"
#include "tests/support/run_process.h"

void remove_tree(const std::wstring& path) {
    // Through the system itself: the runtime's own file routines stop at 260 units.
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            std::wstring child = path + L"\\" + name;
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                remove_tree(child);
            } else {
                (void)SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                (void)DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    (void)RemoveDirectoryW(path.c_str());
}

std::wstring fresh_folder(const std::wstring& name) {
    std::wstring work = test_binary_directory() + L"\\unpack_work";
    (void)CreateDirectoryW(work.c_str(), nullptr);
    std::wstring folder = work + L"\\" + name;
    remove_tree(folder);
    (void)CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

void write_file(const std::wstring& path, const std::string& content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE) {
        (void)WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(file);
    }
}

std::string read_file(const std::wstring& path, bool* exists) {
    std::string content;
    bool read = read_whole_file(path, content);
    if (exists != nullptr) {
        *exists = read;
    }
    return content;
}

uint32_t crc_of(const std::string& content) {
    return static_cast<uint32_t>(
        crc32_z(0L, reinterpret_cast<const Bytef*>(content.data()), content.size()));
}

static void put_le(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

void record_stream::add(const std::wstring& name, const std::string& content, uint32_t crc) {
    for (wchar_t unit : name) {
        put_le(bytes, static_cast<uint16_t>(unit), 2);
    }
    put_le(bytes, 0, 2);
    put_le(bytes, content.size(), 8);
    put_le(bytes, crc != 0 ? crc : crc_of(content), 4);
    bytes += content;
}

void record_stream::end() { put_le(bytes, 0, 2); }

std::string raw_frame(const std::string& content) {
    const size_t block_limit = 128 * 1024;
    std::string frame("\x28\xB5\x2F\xFD", 4);
    frame += '\x00';  // no content size, no checksum, no dictionary, not single segment
    frame += '\x38';  // window of 2^17 bytes: one full raw block
    size_t offset = 0;
    do {
        size_t size = std::min(block_limit, content.size() - offset);
        bool last = offset + size == content.size();
        put_le(frame, (last ? 1u : 0u) | (size << 3), 3);  // raw block: type 0
        frame.append(content, offset, size);
        offset += size;
    } while (offset < content.size());
    return frame;
}
