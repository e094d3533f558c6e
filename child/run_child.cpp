#include "child/run_child.h"

#include "base/fatal.h"
#include "base/window_services.h"
#include "child/command_line.h"
#include "child/image_path.h"

std::atomic<HANDLE> child_process_handle{nullptr};
std::atomic<bool> child_started{false};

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

// The job of a child that ends with its launcher, or null. Set before the child runs and
// never changed after; the console control handler reads it.
static std::atomic<HANDLE> application_job{nullptr};

// A job whose processes all end when its last handle closes, as ours does when the launcher
// ends however it ends. Its processes may leave it only when they ask to (breakaway),
// never silently, so the application's own children stay in it. Null when the system
// refuses: the child then runs without one, as every child did before.
static HANDLE make_application_job() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        (void)CloseHandle(job);
        return nullptr;
    }
    return job;
}

// What the application left running when it exited by itself (a browser it opened, say)
// was meant to outlive it, and so it outlives the launcher too.
static void let_the_job_outlive_the_launcher() {
    HANDLE job = application_job.load();
    if (job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
        (void)SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
}

// Not in every SDK's headers: hStdOutput holds the monitor the shell started us on (its
// taskbar or jump list), as hStdInput holds the hot key under STARTF_USEHOTKEY.
constexpr DWORD startf_monitor = 0x400;

// Where the child starts: the folder it was unpacked to when the launcher was built so, else
// null, the launcher's own current directory.
static const wchar_t* child_directory(const child_options& options) {
    return options.start_in_app_directory ? options.app_directory : nullptr;
}

HANDLE start_child(const wchar_t* image, const wchar_t* launcher_path, const child_options& options) {
    // What the launcher's own starter gave it (show state, position and size, the shortcut
    // or application id in the title, the hot key, the monitor, the start feedback, the C
    // runtime's inherited descriptors in the reserved fields), so that the application sees
    // what it would have seen started directly; and the launcher's standard handles.
    STARTUPINFOW startup;
    GetStartupInfoW(&startup);
    startup.cb = sizeof startup;
    startup.lpReserved = nullptr;  // must be null
    startup.lpDesktop = nullptr;   // ours, inherited
    // Otherwise the title is a new console's, and the child gets no console of its own.
    if ((startup.dwFlags & (STARTF_TITLEISLINKNAME | STARTF_TITLEISAPPID)) == 0) {
        startup.lpTitle = nullptr;
    }
    // A hot key or a monitor travels in hStdInput or hStdOutput, and rules out
    // STARTF_USESTDHANDLES. A starter that sends one (the shell, for a shortcut or the
    // taskbar) gives no standard handles with it, so they go on as they came: unchanged
    // here, and a console child sharing our console gets ours as the system hands them down.
    if ((startup.dwFlags & STARTF_USESTDHANDLES) != 0 || (startup.dwFlags & (STARTF_USEHOTKEY | startf_monitor)) == 0) {
        startup.dwFlags = (startup.dwFlags & ~(STARTF_USEHOTKEY | startf_monitor)) | STARTF_USESTDHANDLES;
        startup.hStdInput = inheritable_standard_handle(STD_INPUT_HANDLE);
        startup.hStdOutput = inheritable_standard_handle(STD_OUTPUT_HANDLE);
        startup.hStdError = inheritable_standard_handle(STD_ERROR_HANDLE);
    }

    build_child_command_line(launcher_path, options.app_directory);
    wchar_t startable_image[path_capacity];
    make_startable_path(image, startable_image, path_capacity);

    // A child that is to end with the launcher is in its job before its first instruction
    // runs: it starts suspended and goes on once it is in.
    HANDLE job = options.kill_with_launcher ? make_application_job() : nullptr;
    PROCESS_INFORMATION child{};
    // A launcher without a console (a graphical one, or one started detached; GetConsoleCP
    // fails, giving 0, only then) would have the system give a console child a console window
    // of its own: it runs without one, as the application would have. A console that has no
    // window (its starter made it so) is still a console, and the child shares it. The flag
    // means nothing to a graphical child.
    DWORD no_window = GetConsoleCP() == 0 ? CREATE_NO_WINDOW : 0;
    // From here on Ctrl+C and Ctrl+Break are the application's (console_control_handler).
    child_started.store(true);
    // Otherwise no creation flags: a console child of a console launcher shares its console,
    // and gets Ctrl+C and Ctrl+Break from it directly. No environment block: the child
    // inherits ours, with the variables the run sequence set.
    if (!CreateProcessW(startable_image, child_command_line, nullptr, nullptr, TRUE,
                        NORMAL_PRIORITY_CLASS | no_window | (job != nullptr ? CREATE_SUSPENDED : 0), nullptr,
                        child_directory(options), &startup, &child)) {
        fatal_launch_error(GetLastError());
    }
    // The right to bring a window to the front, which a program started from the desktop
    // has, passes to the application; the launcher opens no window to use it.
    allow_foreground_window(child.dwProcessId);
    // The pin goes to the child alone, so that its folder stays where it is for as long as
    // the child runs, even after the launcher has gone.
    if (options.pin != nullptr) {
        HANDLE in_child = nullptr;
        (void)DuplicateHandle(GetCurrentProcess(), options.pin, child.hProcess, &in_child, 0, FALSE,
                              DUPLICATE_SAME_ACCESS);
    }
    if (job != nullptr) {
        // An enclosing job that allows no other job: the child runs without ours.
        if (AssignProcessToJobObject(job, child.hProcess)) {
            application_job.store(job);
        } else {
            (void)CloseHandle(job);
        }
        if (ResumeThread(child.hThread) == static_cast<DWORD>(-1)) {
            DWORD error = GetLastError();
            (void)TerminateProcess(child.hProcess, 1);
            fatal_launch_error(error);
        }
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
    return child.hProcess;
}

uint32_t wait_for_child(HANDLE child) {
    (void)WaitForSingleObject(child, INFINITE);

    // The one exchange that decides who closes the copy: a handle back means the handler
    // never took it; null means the handler has it and alone waits on, terminates and
    // closes it, so this thread does not touch it.
    HANDLE untaken = child_process_handle.exchange(nullptr);
    if (untaken != nullptr) {
        (void)CloseHandle(untaken);
    }
    let_the_job_outlive_the_launcher();

    // After a close, log-off or shut-down event this is the code of a child that ended in its
    // grace period, or 0 for one the handler terminated, unless the system's default
    // handling, which follows the handler, has ended the launcher first. After Ctrl+C or
    // Ctrl+Break it is whatever the child made of the event.
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(child, &exit_code)) {
        exit_code = 1;
    }
    (void)CloseHandle(child);
    return exit_code;
}

uint32_t run_child(const wchar_t* image, const wchar_t* launcher_path) {
    return wait_for_child(start_child(image, launcher_path, child_options{}));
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
        // The child shares our console and gets the same event itself: whether it cancels a
        // line, shuts down gracefully or ends is its own affair. Handled here, so the system
        // does not end the launcher, which goes on waiting and exits with the child's code.
        // Before a child runs, the event ends the launcher as it would any program.
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            return child_started.load() ? TRUE : FALSE;
        case CTRL_CLOSE_EVENT:
            close_child();
            break;
        // The system ends every process of the session itself; what the application
        // started is left to it, as after a normal exit.
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            let_the_job_outlive_the_launcher();
            close_child();
            break;
        default:
            break;
    }
    return FALSE;
}
