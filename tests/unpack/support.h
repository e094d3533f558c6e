// Helpers for the unpacking tests: whole-file reads, CRC-32s, and a way to watch this
// program's own calls into kernel32.
#pragma once
#include <windows.h>

#include <stdint.h>

#include <string>
#include <vector>

// The file's bytes; `exists` false when it cannot be opened.
std::string read_file(const std::wstring& path, bool* exists = nullptr);
// zlib's CRC-32 of the bytes, 0 included.
uint32_t crc_of(const std::string& content);

// One way a target folder can differ from its application, and the files a start must then
// write, by name below the target in stream order. The application is unpack_app's (the
// in-memory tests build records of the same names): readme.txt, data\one.bin,
// data\empty.txt and data\deep\er\two.bin and three.bin beside its main executable.
struct target_difference {
    const char* what;
    void (*make)(const std::wstring& target);
    std::vector<std::wstring> written;
};

// The differences every layer of a start is tested with: a file damaged at its own size, a
// file cut short, an empty file deleted, a folder deleted with its two files.
extern const std::vector<target_difference> target_differences;

// Replaces this program's import of a kernel32 routine for as long as it lives. The
// launcher's code is linked into the test program, so its calls go through the same slot.
template <typename F>
class import_swap {
public:
    import_swap(F* slot, F replacement) : slot_(slot) { original_ = exchange(replacement); }
    ~import_swap() { (void)exchange(original_); }
    F original() const { return original_; }
    import_swap(const import_swap&) = delete;
    import_swap& operator=(const import_swap&) = delete;

private:
    F exchange(F value) {
        DWORD protection = 0;
        (void)VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &protection);
        F previous = *slot_;
        *slot_ = value;
        (void)VirtualProtect(slot_, sizeof *slot_, protection, &protection);
        return previous;
    }
    F* slot_;
    F original_;
};

// The import slots themselves, as the import library names them.
extern "C" {
extern decltype(&CreateDirectoryW) __imp_CreateDirectoryW;
extern decltype(&CreateFileW) __imp_CreateFileW;
extern decltype(&WriteFile) __imp_WriteFile;
}
