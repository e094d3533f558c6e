#include "tests/unpack/support.h"

#include <zlib.h>

#include "tests/support/files.h"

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
