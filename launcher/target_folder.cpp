#include "launcher/target_folder.h"

#include <string.h>

#include "base/config.h"
#include "base/paths.h"
#include "base/wide_text.h"
#include "payload/directories.h"
#include "payload/file_record.h"

// The marker is UTF-16LE text with a byte order mark, one "key=value" a line, so that a
// person who opens it reads what it says:
//   Paxolt folder marker
//   company=Quorlen, LLC
//   product=Varnok
//   version=1.4.0.0
//   build=1a2b3c4d
static constexpr wchar_t marker_title[] = L"Paxolt folder marker";
// Room for the title and four lines at their values' longest, with their keys.
static constexpr size_t marker_capacity = 1024;
// How long to go on when the folder is being renamed at the moment we open it.
static constexpr int pin_attempts = 50;
static constexpr DWORD pin_retry_ms = 10;

HANDLE pin_target_directory(const wchar_t* target_directory) {
    // A warm start finds the folder there: the tree above it is made only when it is not.
    bool tree_made = false;
    for (int attempt = 0; attempt < pin_attempts; ++attempt) {
        // FILE_FLAG_BACKUP_SEMANTICS is what opens a folder at all.
        HANDLE pin = CreateFileW(target_directory, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (pin != INVALID_HANDLE_VALUE) {
            return pin;
        }
        // Another launcher may be taking away an old folder of this name at this moment:
        // the rename holds it open for deleting, then the folder is gone and made again.
        DWORD error = GetLastError();
        if (error == ERROR_PATH_NOT_FOUND && !tree_made) {
            tree_made = true;
            (void)create_directory_tree(target_directory);
            continue;
        }
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            if (!CreateDirectoryW(target_directory, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
                return nullptr;
            }
        } else if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) {
            return nullptr;
        }
        Sleep(pin_retry_ms);
    }
    return nullptr;
}

// The value of `key` on one line of `text` (`units` long) into `value` (`capacity` units).
static bool find_value(const wchar_t* text, size_t units, const wchar_t* key, wchar_t* value, size_t capacity) {
    size_t key_units = wcslen(key);
    for (size_t line = 0; line < units;) {
        size_t end = line;
        while (end < units && text[end] != L'\r' && text[end] != L'\n') {
            ++end;
        }
        if (end - line > key_units && wcsncmp(text + line, key, key_units) == 0 && text[line + key_units] == L'=') {
            size_t length = end - line - key_units - 1;
            if (length == 0 || length >= capacity) {
                return false;
            }
            memcpy(value, text + line + key_units + 1, length * sizeof(wchar_t));
            value[length] = L'\0';
            return true;
        }
        line = end + 1;
    }
    return false;
}

bool read_folder_marker(const wchar_t* folder, folder_marker& marker) {
    wchar_t path[path_capacity];
    if (!join_path(path, path_capacity, folder, FOLDER_MARKER_NAME)) {
        return false;
    }
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    wchar_t text[marker_capacity];
    DWORD got = 0;
    bool read = ReadFile(file, text, sizeof text, &got, nullptr) != FALSE;
    (void)CloseHandle(file);
    size_t units = got / sizeof(wchar_t);
    size_t title_units = wcslen(marker_title);
    if (!read || units < 1 + title_units || text[0] != 0xFEFF || wcsncmp(text + 1, marker_title, title_units) != 0) {
        return false;
    }
    return find_value(text, units, L"company", marker.company, 256) &&
           find_value(text, units, L"product", marker.product, 256) &&
           find_value(text, units, L"version", marker.version, 64) &&
           find_value(text, units, L"build", marker.build, 16);
}

bool marker_names_this_build(const wchar_t* target_directory) {
    folder_marker marker;
    return read_folder_marker(target_directory, marker) && wcscmp(marker.company, config_company) == 0 &&
           wcscmp(marker.product, config_product) == 0 && wcscmp(marker.version, config_version) == 0 &&
           wcscmp(marker.build, config_build) == 0;
}

void write_folder_marker(const wchar_t* target_directory) {
    wchar_t text[marker_capacity] = {0xFEFF, L'\0'};
    const wchar_t* const lines[][2] = {{L"", marker_title},
                                       {L"company=", config_company},
                                       {L"product=", config_product},
                                       {L"version=", config_version},
                                       {L"build=", config_build}};
    for (const auto& line : lines) {
        append_bounded(text, marker_capacity, line[0]);
        append_bounded(text, marker_capacity, line[1]);
        append_bounded(text, marker_capacity, L"\r\n");
    }
    (void)write_file_whole(target_directory, FOLDER_MARKER_NAME, text,
                           static_cast<uint32_t>(wcslen(text) * sizeof(wchar_t)));
}
