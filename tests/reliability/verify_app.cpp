// The main executable of the reliability tests' applications. At the moment it runs it
// opens every file that manifest.txt (beside it) lists, checks size and CRC-32, and exits 0
// only when all of them match. It prints one line per bad file, then a closing line:
//   verified N files in DIR
// which tells the tests where it ran. Files are opened without write sharing, so a file
// that another process is still writing counts as bad, as it would for a real application.
//
// manifest.txt: one file a line, "SIZE CRC32 PATH", size decimal, CRC-32 as eight hex
// digits, the path relative to this program's folder, UTF-8, backslashes between names;
// the lines in the order the files are unpacked.
#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <zlib.h>

#include <string>
#include <vector>

static std::string report;

static std::string to_utf8(const std::wstring& text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

static std::wstring from_utf8(const std::string& text) {
    int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// The whole file, or false when it cannot be opened or read to its end. No write sharing:
// the open fails while another process has the file open for writing.
static bool read_whole_file(const std::wstring& path, std::string& content, DWORD& error) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    content.clear();
    char buffer[65536];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE) && got > 0) {
        content.append(buffer, got);
    }
    error = ok ? 0 : GetLastError();
    (void)CloseHandle(file);
    return ok;
}

static void bad(const std::string& path, const std::string& reason) { report += "bad " + path + ": " + reason + "\n"; }

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // 32768 units: the longest path the system hands out, so a long target never cuts it.
    static wchar_t module[32768];
    DWORD length = GetModuleFileNameW(nullptr, module, 32768);
    std::wstring folder(module, length);
    folder = folder.substr(0, folder.find_last_of(L'\\'));

    std::string manifest;
    DWORD error = 0;
    int checked = 0;
    int failures = 0;
    // Unpacked like every other file, so it must not be being written either.
    if (!read_whole_file(folder + L"\\manifest.txt", manifest, error)) {
        bad("manifest.txt", "cannot read, error " + std::to_string(error));
        ++failures;
    }
    std::vector<std::string> lines;
    for (size_t at = 0; at < manifest.size();) {
        size_t end = manifest.find('\n', at);
        lines.push_back(manifest.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? manifest.size() : end + 1;
    }
    // Last line first: the manifest lists the files in the order they are unpacked, so the
    // file that another launcher may still be writing is checked before it can finish.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->empty()) {
            continue;
        }
        char* rest = nullptr;
        unsigned long long size = strtoull(line->c_str(), &rest, 10);
        unsigned long crc = strtoul(rest, &rest, 16);
        std::string relative = *rest == ' ' ? std::string(rest + 1) : std::string();
        ++checked;
        std::string content;
        if (relative.empty()) {
            bad(*line, "malformed manifest line");
        } else if (!read_whole_file(folder + L"\\" + from_utf8(relative), content, error)) {
            bad(relative, "cannot read, error " + std::to_string(error));
        } else if (content.size() != size) {
            bad(relative, "size " + std::to_string(content.size()) + ", expected " + std::to_string(size));
        } else if (crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())) != crc) {
            bad(relative, "content differs");
        } else {
            continue;
        }
        ++failures;
    }
    report += "verified " + std::to_string(checked) + " files in " + to_utf8(folder) + "\n";

    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output != nullptr && output != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        (void)WriteFile(output, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
    }
    return failures == 0 && checked > 0 ? 0 : 1;
}
