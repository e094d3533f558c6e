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
            // In the \\?\ form, as the system gave it: handed over as it is, the name is not
            // taken apart again (Wine, for one, crashes on a short name whose long form is
            // over about 1,100 units when given one without it).
            copy_bounded(startable, capacity, short_path);
            return;
        }
    }
    if (!long_paths_enabled()) {
        fatal_image_path_error(image);
    }
}
