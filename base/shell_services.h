// The two services the launcher takes from the Windows shell (shell32.dll): known folders
// and command-line splitting. The library is loaded by the first call that needs it rather
// than at start: under Wine, loading it is a large share of a launcher's start, and a thread
// that loaded it ahead was always overtaken by that first call.
#pragma once
#include <windows.h>

// Loads shell32.dll from the system folder and looks up both functions, once; a call made
// while another thread loads it waits for that load. A failure is quiet here; the two
// calls below then report it in their own way.
void load_shell_services();

// SHGetFolderPathW; E_FAIL when the shell could not be loaded.
HRESULT shell_get_folder_path(HWND owner, int folder, HANDLE token, DWORD flags, wchar_t* path);

// CommandLineToArgvW; nullptr when the shell could not be loaded.
wchar_t** shell_split_command_line(const wchar_t* line, int* count);
