#include "child/image_path.h"

#include <windows.h>

#include "base/fatal.h"
#include "base/paths.h"
#include "base/wide_text.h"

// Whether the system lifts the MAX_PATH limit for this process: its manifest says it is
// long-path aware, and the machine's policy has long paths on. The routine is there from
// Windows 10 1607 on; without it, long paths are off.
static bool long_paths_enabled() {
    using are_long_paths_enabled = BOOLEAN(WINAPI*)();
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) {
        return false;
    }
    auto routine =
        reinterpret_cast<are_long_paths_enabled>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlAreLongPathsEnabled")));
    return routine != nullptr && routine() != FALSE;
}

// Wine's ntdll exports wine_get_version; Windows' has no such entry.
static bool running_under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void make_startable_path(const wchar_t* image, wchar_t* startable, size_t capacity) {
    shown_path shown = shown_form(image);
    copy_bounded(startable, capacity, shown.lead);
    append_bounded(startable, capacity, shown.rest);
    if (wcslen(startable) < MAX_PATH) {
        return;
    }
    // The result counts the units without the NUL, or the units needed with it when the
    // buffer is too small; 0 on failure (short names may be off on the volume: then it gives
    // the long path back, which the length check takes care of).
    wchar_t short_path[path_capacity];
    DWORD length = GetShortPathNameW(image, short_path, path_capacity);
    if (length != 0 && length < path_capacity) {
        shown_path shown_short = shown_form(short_path);
        if (wcslen(shown_short.lead) + wcslen(shown_short.rest) < MAX_PATH) {
            // Without the \\?\ form on Windows: the child's own path (GetModuleFileNameW) is the
            // one it was started by, and programs keep it (Python's sys.executable) and break on
            // the prefix. Wine alone keeps it: it crashes on a short name whose long form is over
            // about 1,100 units when given one without it.
            if (running_under_wine()) {
                copy_bounded(startable, capacity, short_path);
            } else {
                copy_bounded(startable, capacity, shown_short.lead);
                append_bounded(startable, capacity, shown_short.rest);
            }
            return;
        }
    }
    if (!long_paths_enabled()) {
        fatal_image_path_error(image);
    }
}
