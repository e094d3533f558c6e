#include "base/window_services.h"

#include "base/paths.h"

using allow_set_foreground_window_function = BOOL(WINAPI*)(DWORD);
using get_process_window_station_function = HWINSTA(WINAPI*)();
using get_user_object_information_function = BOOL(WINAPI*)(HANDLE, int, void*, DWORD, DWORD*);
using message_box_function = int(WINAPI*)(HWND, const wchar_t*, const wchar_t*, UINT);
using wait_for_input_idle_function = DWORD(WINAPI*)(HANDLE, DWORD);
using peek_message_function = BOOL(WINAPI*)(MSG*, HWND, UINT, UINT, UINT);
using post_thread_message_function = BOOL(WINAPI*)(DWORD, UINT, WPARAM, LPARAM);
using get_message_function = BOOL(WINAPI*)(MSG*, HWND, UINT, UINT);

// How long a graphical launcher waits for its child to be ready for input, at most.
static constexpr DWORD input_idle_wait_ms = 30000;
static constexpr DWORD input_idle_slice_ms = 100;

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
    // In front of every window: nothing else of the launcher's is on the screen to look at.
    (void)message_box(nullptr, text, title, MB_OK | MB_ICONERROR | MB_TOPMOST | MB_SETFOREGROUND);
    return true;
}

bool is_graphical_program() {
    const auto* image = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    const auto* headers =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
    return headers->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

void hand_over_input_idle(HANDLE child) {
    auto wait_for_input_idle = reinterpret_cast<wait_for_input_idle_function>(user32_entry("WaitForInputIdle"));
    auto peek_message = reinterpret_cast<peek_message_function>(user32_entry("PeekMessageW"));
    auto post_thread_message = reinterpret_cast<post_thread_message_function>(user32_entry("PostThreadMessageW"));
    auto get_message = reinterpret_cast<get_message_function>(user32_entry("GetMessageW"));
    if (wait_for_input_idle == nullptr || peek_message == nullptr || post_thread_message == nullptr ||
        get_message == nullptr) {
        return;
    }
    // WAIT_FAILED at once for a child without a message queue of its own (a console program);
    // a time-out slice by slice, so that a child that ends first ends the wait.
    for (DWORD waited = 0; waited < input_idle_wait_ms; waited += input_idle_slice_ms) {
        if (wait_for_input_idle(child, input_idle_slice_ms) != WAIT_TIMEOUT ||
            WaitForSingleObject(child, 0) != WAIT_TIMEOUT) {
            break;
        }
    }
    // The first call gives the thread its message queue; the message posted to it and taken
    // off again is the round trip after which the thread waits for input, idle.
    MSG message;
    (void)peek_message(&message, nullptr, 0, 0, PM_NOREMOVE);
    if (post_thread_message(GetCurrentThreadId(), WM_NULL, 0, 0)) {
        (void)get_message(&message, nullptr, 0, 0);
    }
}
