// Starting the child, waiting for it, and what the launcher ends with when its console is
// closed.
#pragma once
#include <stdint.h>
#include <windows.h>

#include <atomic>

// A handle to the running child for the console control handler, or null. It is handed
// over by one atomic exchange: whichever thread takes it out of the slot alone waits on,
// terminates and closes it; the other finds null and leaves it alone.
extern std::atomic<HANDLE> child_process_handle;

// Set once the child has been created, never cleared: from then on Ctrl+C and Ctrl+Break
// belong to the application.
extern std::atomic<bool> child_started;

// What a child gets besides the launcher's arguments, handles and environment.
struct child_options {
    // A handle of the launcher's that the child gets a copy of (never inheritable, so that
    // what the child starts does not), or null: the pin of its folder.
    HANDLE pin = nullptr;
    // The child, and whatever it starts, ends when the launcher is ended; what is still
    // running when the child has exited by itself goes on.
    bool kill_with_launcher = false;
    // The folder the application was unpacked to, for {APP_DIR} in the fixed arguments, or
    // null for a child without one.
    const wchar_t* app_directory = nullptr;
    // The child starts in app_directory instead of the launcher's current directory.
    bool start_in_app_directory = false;
};

// Starts `image`, the unpacked main executable, with the fixed arguments and the launcher's
// arguments after `launcher_path`, and returns its process handle. Ends the launcher with
// fatal_launch_error when it cannot be started.
HANDLE start_child(const wchar_t* image, const wchar_t* launcher_path, const child_options& options);

// Once the child runs, the launcher lets go of what it was handed for it: a graphical one
// first hands over its input idle (base/window_services.h); then the launcher closes its own
// copies of the standard handles and of the C runtime's inherited descriptors, so that a
// reader of a pipe it was given sees the end once the application closes its copy, and
// moves its current directory to the system folder, so that the user's folder can be
// renamed or removed while the application runs. Nothing after this writes a line.
void step_aside_for_child(HANDLE child);

// Waits for the child that start_child started, closes its handle and returns its exit
// code (1 if unreadable).
uint32_t wait_for_child(HANDLE child);

// start_child without options, then wait_for_child.
uint32_t run_child(const wchar_t* image, const wchar_t* launcher_path);

// What the launcher ends with when its console is closed: the child's exit code when it
// ends within 5 seconds (a console child gets the close event itself), else
// STATUS_CONTROL_C_EXIT, as for any program the closing console ends; the child is left
// running. Takes the child's handle out of the slot and closes it.
uint32_t close_event_exit_code();

// Registered for console control events. Once a child has been started, Ctrl+C and
// Ctrl+Break are left to it (it shares the console and gets them itself): the handler
// returns TRUE and the launcher keeps waiting for it. A close ends the launcher at once
// with close_event_exit_code. Ctrl+C and Ctrl+Break before any child, and every other code,
// return FALSE, so the system's default handling follows.
BOOL WINAPI console_control_handler(DWORD event_code);
