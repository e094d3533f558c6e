#include "base/shell_services.h"

#include "base/paths.h"

using get_folder_path_function = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, wchar_t*);
using split_command_line_function = wchar_t**(WINAPI*)(const wchar_t*, int*);

// Once per process, whichever thread asks first; a second asker waits for the first.
static INIT_ONCE shell_load_once = INIT_ONCE_STATIC_INIT;
static get_folder_path_function shell_get_folder_path_entry;
static split_command_line_function shell_split_command_line_entry;

static BOOL CALLBACK load_shell(INIT_ONCE*, void*, void**) {
    HMODULE shell = load_system_library(L"shell32.dll");
    if (shell == nullptr) {
        return TRUE;
    }
    // Through void*: the entries' own types differ from the generic one GetProcAddress gives.
    shell_get_folder_path_entry = reinterpret_cast<get_folder_path_function>(
        reinterpret_cast<void*>(GetProcAddress(shell, "SHGetFolderPathW")));
    shell_split_command_line_entry = reinterpret_cast<split_command_line_function>(
        reinterpret_cast<void*>(GetProcAddress(shell, "CommandLineToArgvW")));
    return TRUE;
}

void load_shell_services() { (void)InitOnceExecuteOnce(&shell_load_once, load_shell, nullptr, nullptr); }

HRESULT shell_get_folder_path(HWND owner, int folder, HANDLE token, DWORD flags, wchar_t* path) {
    load_shell_services();
    if (shell_get_folder_path_entry == nullptr) {
        return E_FAIL;
    }
    return shell_get_folder_path_entry(owner, folder, token, flags, path);
}

wchar_t** shell_split_command_line(const wchar_t* line, int* count) {
    load_shell_services();
    if (shell_split_command_line_entry == nullptr) {
        return nullptr;
    }
    return shell_split_command_line_entry(line, count);
}
