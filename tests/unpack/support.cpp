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

const std::vector<target_difference> target_differences = {
    {"damaged, same size",
     [](const std::wstring& target) {
         std::string readme = read_file(target + L"\\readme.txt");
         readme[0] = static_cast<char>(readme[0] ^ 1);
         write_file(target + L"\\readme.txt", readme);
     },
     {L"readme.txt"}},
    {"cut short",
     [](const std::wstring& target) {
         std::string one = read_file(target + L"\\data\\one.bin");
         write_file(target + L"\\data\\one.bin", one.substr(0, one.size() / 2));
     },
     {L"data\\one.bin"}},
    {"deleted, empty", [](const std::wstring& target) { DeleteFileW((target + L"\\data\\empty.txt").c_str()); },
     {L"data\\empty.txt"}},
    {"folder deleted", [](const std::wstring& target) { remove_tree(target + L"\\data\\deep"); },
     {L"data\\deep\\er\\three.bin", L"data\\deep\\er\\two.bin"}},
};

uint32_t crc_of(const std::string& content) {
    return static_cast<uint32_t>(
        crc32_z(0L, reinterpret_cast<const Bytef*>(content.data()), content.size()));
}
