// Helpers for the unpacking tests: whole-file reads, CRC-32s, and a way to watch this
// program's own calls into kernel32.
#pragma once
#include <windows.h>

#include <stdint.h>

#include <string>

// The file's bytes; `exists` false when it cannot be opened.
std::string read_file(const std::wstring& path, bool* exists = nullptr);
// zlib's CRC-32 of the bytes, 0 included.
uint32_t crc_of(const std::string& content);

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
