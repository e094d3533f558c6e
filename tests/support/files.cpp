#include "tests/support/files.h"

#include <windows.h>

#include "tests/support/run_process.h"

std::wstring long_form(const std::wstring& path) {
    return path.size() >= 3 && path[1] == L':' && path[2] == L'\\' ? L"\\\\?\\" + path : path;
}

bool read_whole_file(const std::wstring& path, std::string& content) {
    content.clear();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    char buffer[65536];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE) && got > 0) {
        content.append(buffer, got);
    }
    (void)CloseHandle(file);
    return ok;
}

void write_file(const std::wstring& path, const std::string& content) {
    HANDLE file = CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        (void)WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        (void)CloseHandle(file);
    }
}

void remove_tree(const std::wstring& path) {
    // Through the system itself: the runtime's own file routines stop at 260 units.
    std::wstring system_path = long_form(path);
    DWORD attributes = GetFileAttributesW(system_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        (void)SetFileAttributesW(system_path.c_str(), FILE_ATTRIBUTE_NORMAL);
        (void)DeleteFileW(system_path.c_str());
        return;
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((system_path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") {
                remove_tree(path + L"\\" + name);
            }
        } while (FindNextFileW(search, &found));
        (void)FindClose(search);
    }
    (void)RemoveDirectoryW(system_path.c_str());
}

std::wstring fresh_folder(const std::wstring& area, const std::wstring& name) {
    std::wstring folder = test_binary_directory() + L"\\" + area;
    (void)CreateDirectoryW(folder.c_str(), nullptr);
    folder += L"\\" + name;
    remove_tree(folder);
    (void)CreateDirectoryW(long_form(folder).c_str(), nullptr);
    return folder;
}
