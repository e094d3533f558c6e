// Helpers for the unpacking tests: fresh work folders, whole-file reads, a record stream
// and frame writer, and a way to watch this program's own calls into kernel32.
#pragma once
#include <windows.h>

#include <stdint.h>

#include <string>
#include <vector>

// An empty folder of this name below the test program's folder, made afresh; its full path.
std::wstring fresh_folder(const std::wstring& name);
// Deletes a folder with everything in it, read-only files too.
void remove_tree(const std::wstring& path);

void write_file(const std::wstring& path, const std::string& content);
// The file's bytes; `exists` false when it cannot be opened.
std::string read_file(const std::wstring& path, bool* exists = nullptr);
uint32_t crc_of(const std::string& content);

// A record stream as the build step writes it, and one Zstandard frame holding it in
// raw blocks (the decoder must still parse a real frame, but no compressor is needed).
struct record_stream {
    std::string bytes;
    // `crc` 0 stands for: the content's own CRC-32.
    void add(const std::wstring& name, const std::string& content, uint32_t crc = 0);
    void end();
};
std::string raw_frame(const std::string& content);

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
