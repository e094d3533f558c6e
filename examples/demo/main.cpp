// The demo application: reports what it received from whoever started it (its arguments,
// the PAXOLT_* variables, its working directory), what its DLL answers and what its data
// file says. It exits with the number of arguments after the first, so that the launcher's
// exit status shows the child's exit code coming through.
#include <windows.h>
#include <stdlib.h>

#include <string>

#include "greeting.h"

static std::string utf8(const std::wstring& text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                   nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

static std::wstring folder_of(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

// The data file's bytes, as UTF-8 text without its line break.
static std::string read_data_file(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return "(cannot open it: error " + std::to_string(GetLastError()) + ")";
    }
    std::string text(4096, '\0');
    DWORD got = 0;
    if (!ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr)) {
        got = 0;
    }
    CloseHandle(file);
    text.resize(got);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    std::wstring module(32768, L'\0');
    module.resize(GetModuleFileNameW(nullptr, module.data(), 32768));

    std::string report = "demo.exe is running as " + utf8(module) + "\n";
    report += "arguments (" + std::to_string(__argc) + "):\n";
    for (int i = 0; i < __argc; ++i) {
        report += "  [" + std::to_string(i) + "] " + utf8(__wargv[i]) + "\n";
    }
    report += "environment:\n";
    wchar_t* block = GetEnvironmentStringsW();
    for (wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
        if (_wcsnicmp(entry, L"PAXOLT_", 7) == 0) {
            report += "  " + utf8(entry) + "\n";
        }
    }
    FreeEnvironmentStringsW(block);
    std::wstring cwd(32768, L'\0');
    cwd.resize(GetCurrentDirectoryW(32768, cwd.data()));
    report += "working directory: " + utf8(cwd) + "\n";
    report += "greeting.dll says: " + utf8(greeting_text(L"demo")) + "\n";
    report += "data file says: " + read_data_file(folder_of(module) + L"\\data\\messages\\hello.txt") + "\n";

    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(out, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
    }
    return __argc - 1;
}
