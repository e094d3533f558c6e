// Starting the child, waiting for it, and ending it on a console control event.
#pragma once
#include <stdint.h>
#include <windows.h>

#include <atomic>

// A handle to the running child for the console control handler, or null. It is handed
// over by one atomic exchange: whichever thread takes it out of the slot alone waits on,
// terminates and closes it; the other finds null and leaves it alone.
extern std::atomic<HANDLE> child_process_handle;

// Starts `image`, the unpacked main executable, with the launcher's arguments after
// `launcher_path`; waits for it and returns its exit code (1 if unreadable).
uint32_t run_child(const wchar_t* image, const wchar_t* launcher_path);

// Gives a running child 5 seconds to end, then terminates it; closes its handle.
void close_child();

// Registered for console control events; always returns FALSE, so the system's default
// handling follows.
BOOL WINAPI console_control_handler(DWORD event_code);
