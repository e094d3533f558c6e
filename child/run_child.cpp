#include "child/run_child.h"

#include "base/fatal.h"
#include "child/command_line.h"

std::atomic<HANDLE> child_process_handle{nullptr};

// How long a child may take to end by itself after a console control event.
constexpr DWORD grace_period_ms = 5000;

// Handles given through STARTF_USESTDHANDLES must be inheritable. Those a starter passed
// down are; a console's own handles, which a console launcher started in a console holds,
// need not be. A handle that refuses stays as it is, and the child gets what it would have.
static HANDLE inheritable_standard_handle(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    DWORD flags = 0;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetHandleInformation(handle, &flags) &&
        (flags & HANDLE_FLAG_INHERIT) == 0) {
        (void)SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    return handle;
}

uint32_t run_child(const wchar_t* image, const wchar_t* launcher_path) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable_standard_handle(STD_INPUT_HANDLE);
    startup.hStdOutput = inheritable_standard_handle(STD_OUTPUT_HANDLE);
    startup.hStdError = inheritable_standard_handle(STD_ERROR_HANDLE);

    build_child_command_line(launcher_path);

    PROCESS_INFORMATION child{};
    // No creation flags: a console child of a console launcher shares its console, and gets
    // Ctrl+C and Ctrl+Break from it directly. No environment block and no directory: the child inherits ours, with the variables the
    // run sequence set, and starts in the launcher's current directory.
    if (!CreateProcessW(image, child_command_line, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS,
                        nullptr, nullptr, &startup, &child)) {
        fatal_launch_error(GetLastError());
    }
    (void)CloseHandle(child.hThread);

    // The console control handler gets a handle of its own, so that it can close it while
    // this thread still waits on child.hProcess. If no copy can be made, the child still runs
    // and is waited for; only a console event will not end it.
    HANDLE handler_copy = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), child.hProcess, GetCurrentProcess(), &handler_copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS)) {
        child_process_handle.store(handler_copy);
    }

    (void)WaitForSingleObject(child.hProcess, INFINITE);

    // The one exchange that decides who closes the copy: a handle back means the handler
    // never took it; null means the handler has it and alone waits on, terminates and
    // closes it, so this thread does not touch it.
    HANDLE untaken = child_process_handle.exchange(nullptr);
    if (untaken != nullptr) {
        (void)CloseHandle(untaken);
    }

    // After a console event this is the code of a child that ended in its grace period, or
    // 0 for one the handler terminated, unless the system's default handling, which follows
    // the handler, has ended the launcher first.
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(child.hProcess, &exit_code)) {
        exit_code = 1;
    }
    (void)CloseHandle(child.hProcess);
    return exit_code;
}

void close_child() {
    // Taking the handle out of the slot makes it ours alone; run_child then leaves it be.
    HANDLE child = child_process_handle.exchange(nullptr);
    if (child == nullptr) {
        return;
    }
    // A failed wait counts as "still running": the child is ended rather than left behind.
    if (WaitForSingleObject(child, grace_period_ms) != WAIT_OBJECT_0) {
        (void)TerminateProcess(child, 0);
    }
    (void)CloseHandle(child);
}

BOOL WINAPI console_control_handler(DWORD event_code) {
    switch (event_code) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            close_child();
            break;
        default:
            break;
    }
    return FALSE;
}
