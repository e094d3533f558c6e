#include "base/window_services.h"

#include "base/paths.h"

using allow_set_foreground_window_function = BOOL(WINAPI*)(DWORD);
using get_process_window_station_function = HWINSTA(WINAPI*)();
using get_user_object_information_function = BOOL(WINAPI*)(HANDLE, int, void*, DWORD, DWORD*);
using message_box_function = int(WINAPI*)(HWND, const wchar_t*, const wchar_t*, UINT);

// The entry `name` of the system's user32, or null.
static void* user32_entry(const char* name) {
    HMODULE user32 = load_system_library(L"user32.dll");
    // Through void*: the entries' own types differ from the generic one GetProcAddress gives.
    return user32 != nullptr ? reinterpret_cast<void*>(GetProcAddress(user32, name)) : nullptr;
}

void allow_foreground_window(DWORD process_id) {
    auto allow = reinterpret_cast<allow_set_foreground_window_function>(user32_entry("AllowSetForegroundWindow"));
    // Refused when the launcher itself may not set the foreground: the child then gets what
    // any program started in the background gets.
    if (allow != nullptr) {
        (void)allow(process_id);
    }
}

bool show_message_box(const wchar_t* text, const wchar_t* title) {
    auto station = reinterpret_cast<get_process_window_station_function>(user32_entry("GetProcessWindowStation"));
    auto information =
        reinterpret_cast<get_user_object_information_function>(user32_entry("GetUserObjectInformationW"));
    auto message_box = reinterpret_cast<message_box_function>(user32_entry("MessageBoxW"));
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    if (station == nullptr || information == nullptr || message_box == nullptr ||
        !information(station(), UOI_FLAGS, &flags, sizeof flags, &needed) || (flags.dwFlags & WSF_VISIBLE) == 0) {
        return false;
    }
    (void)message_box(nullptr, text, title, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    return true;
}
