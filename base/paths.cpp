#include "base/paths.h"

#include <string.h>
#include <windows.h>

#include "base/fatal.h"
#include "base/wide_text.h"

const wchar_t* get_launcher_path() {
    static wchar_t launcher_path[path_capacity];
    if (launcher_path[0] == L'\0') {
        // The result counts the units without the NUL; a path cut short to fit comes back
        // terminated, with the whole capacity as the result.
        DWORD length = GetModuleFileNameW(nullptr, launcher_path, path_capacity);
        if (length >= path_capacity) {
            abnormal_stop();
        }
        launcher_path[length] = L'\0';
    }
    return launcher_path;
}

void make_full_path(wchar_t* path, size_t capacity) {
    // One scratch path of the usual size: a larger buffer gains nothing, as no path is longer.
    DWORD room = static_cast<DWORD>(capacity < path_capacity ? capacity : path_capacity);
    wchar_t full_path[path_capacity];
    // The result is the length without the NUL, or the size needed with the NUL when the
    // path does not fit; 0 on failure.
    DWORD length = GetFullPathNameW(path, room, full_path, nullptr);
    if (length == 0 || length > room - 1) {
        abnormal_stop();
    }
    copy_bounded(path, capacity, full_path);
}

// Units of the root that `path` starts with, its backslash included: "C:\" and
// "\\server\share\", plain or after a "\\?\" or "\\?\UNC\" prefix; 0 when there is none.
static size_t root_units(const wchar_t* path) {
    size_t at = 0;
    bool share = false;
    if (wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
        at = 8;
        share = true;
    } else if (has_long_path_prefix(path)) {
        at = 4;
    } else if (path[0] == L'\\' && path[1] == L'\\') {
        at = 2;
        share = true;
    }
    if (!share) {
        return path[at] != L'\0' && path[at + 1] == L':' && path[at + 2] == L'\\' ? at + 3 : 0;
    }
    // The server's name, then the share's: the root ends with the backslash after both.
    for (int names = 0; names < 2; ++names) {
        while (path[at] != L'\0' && path[at] != L'\\') {
            ++at;
        }
        if (path[at] == L'\0') {
            return 0;
        }
        ++at;
    }
    return at;
}

void trim_trailing_separators(wchar_t* path) {
    size_t kept = root_units(path);
    size_t units = wcslen(path);
    while (units > kept && units > 1 && path[units - 1] == L'\\') {
        path[--units] = L'\0';
    }
}

const wchar_t* separator_after(const wchar_t* folder) {
    size_t units = wcslen(folder);
    return units > 0 && folder[units - 1] == L'\\' ? L"" : L"\\";
}

bool join_path(wchar_t* path, size_t capacity, const wchar_t* folder, const wchar_t* name) {
    size_t folder_units = wcslen(folder);
    size_t separator_units = wcslen(separator_after(folder));
    size_t name_units = wcslen(name);
    if (folder_units + separator_units + name_units + 1 > capacity) {
        return false;
    }
    // memmove: the folder may be the start of `path` itself.
    memmove(path, folder, folder_units * sizeof(wchar_t));
    if (separator_units != 0) {
        path[folder_units] = L'\\';
    }
    memcpy(path + folder_units + separator_units, name, (name_units + 1) * sizeof(wchar_t));
    return true;
}

void make_long_path(wchar_t* path, size_t capacity) {
    size_t units = wcslen(path);
    bool drive = units >= 3 && path[1] == L':' && path[2] == L'\\';
    bool share = units >= 3 && path[0] == L'\\' && path[1] == L'\\' && path[2] != L'?' && path[2] != L'.';
    // A share's two leading backslashes give way to "UNC": two units more than a drive's.
    size_t added = drive ? 4 : share ? 6 : 0;
    if (added == 0 || units + added + 1 > capacity) {
        return;
    }
    size_t kept = drive ? 0 : 2;
    memmove(path + kept + added, path + kept, (units - kept + 1) * sizeof(wchar_t));
    memcpy(path, drive ? L"\\\\?\\" : L"\\\\?\\UNC\\", (drive ? 4 : 8) * sizeof(wchar_t));
}

shown_path shown_form(const wchar_t* path) {
    if (!has_long_path_prefix(path)) {
        return {L"", path};
    }
    // "\\?\UNC\server": the backslash before "server" is kept, one more goes before it.
    if (wcsncmp(path + 4, L"UNC\\", 4) == 0) {
        return {L"\\", path + 7};
    }
    return {L"", path + 4};
}

HMODULE load_system_library(const wchar_t* file_name) {
    wchar_t path[MAX_PATH + 16];
    UINT length = GetSystemDirectoryW(path, MAX_PATH);
    // The count leaves out the NUL; one of MAX_PATH or more means the folder did not fit.
    if (length == 0 || length >= MAX_PATH) {
        return nullptr;
    }
    // The room left holds a backslash and any system library's name.
    append_bounded(path, MAX_PATH + 16, L"\\");
    append_bounded(path, MAX_PATH + 16, file_name);
    return LoadLibraryW(path);
}
