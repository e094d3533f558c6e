#include "base/paths.h"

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
