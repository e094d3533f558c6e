#include "child/run_child.h"

#include <string.h>

#include "base/fatal.h"
#include "base/paths.h"
#include "base/wide_text.h"
#include "base/window_services.h"
#include "child/command_line.h"
#include "child/image_path.h"

std::atomic<HANDLE> child_process_handle{nullptr};
std::atomic<bool> child_started{false};

// How long a child may take to end by itself after its console was closed: less than the
// 5 seconds after which the system ends the processes of a closed console, so that the
// launcher still ends with a code of its choosing.
constexpr DWORD grace_period_ms = 4000;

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
// null, the launcher's own current directory. CreateProcessW refuses a current directory of
// MAX_PATH - 2 units or more (it adds a backslash and needs the NUL), long paths or not:
// such a folder goes by its short (8.3) form, written into `buffer` (`capacity` units),
// when the volume has one that fits; else as it is, for the system to refuse.
static const wchar_t* child_directory(const child_options& options, wchar_t* buffer, size_t capacity) {
    if (!options.start_in_app_directory) {
        return nullptr;
    }
    const wchar_t* folder = options.app_directory;
    if (wcslen(folder) < MAX_PATH - 2) {
        return folder;
    }
    wchar_t long_form[path_capacity];
    copy_bounded(long_form, path_capacity, folder);
    make_long_path(long_form, path_capacity);
    // The count leaves out the NUL when the path fits, and includes it when it does not.
    DWORD length = GetShortPathNameW(long_form, buffer, static_cast<DWORD>(capacity));
    if (length == 0 || length >= capacity) {
        return folder;
    }
    shown_path shown = shown_form(buffer);
    if (wcslen(shown.lead) + wcslen(shown.rest) >= MAX_PATH - 2) {
        return folder;
    }
    wchar_t short_form[path_capacity];
    copy_bounded(short_form, path_capacity, shown.lead);
    append_bounded(short_form, path_capacity, shown.rest);
    copy_bounded(buffer, capacity, short_form);
    return buffer;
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
    wchar_t directory[path_capacity];
    const wchar_t* start_directory = child_directory(options, directory, path_capacity);
    // Otherwise no creation flags: a console child of a console launcher shares its console,
    // and gets Ctrl+C and Ctrl+Break from it directly. No environment block: the child
    // inherits ours, with the variables the run sequence set.
    if (!CreateProcessW(startable_image, child_command_line, nullptr, nullptr, TRUE,
                        NORMAL_PRIORITY_CLASS | no_window | (job != nullptr ? CREATE_SUSPENDED : 0), nullptr,
                        start_directory, &startup, &child)) {
        fatal_launch_error(GetLastError());
    }
    // Only from here on are Ctrl+C and Ctrl+Break the application's (console_control_handler):
    // one that comes before the child exists ends the launcher, as it ends any program.
    child_started.store(true);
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

// The C runtime's descriptors handed down by the launcher's starter: STARTUPINFO's reserved
// block holds their count, a flag byte each (0x01: open), then a handle each. Only handles
// that arrived by inheritance are closed, and those are inheritable here; a value that the
// starter listed but did not pass down may stand for a handle of our own, which is not. A
// value closed already (a standard handle, or one listed twice) is no handle any more and
// is passed over: no handle is made meanwhile that could take its value.
static void close_inherited_descriptors() {
    STARTUPINFOW startup;
    GetStartupInfoW(&startup);
    if (startup.lpReserved2 == nullptr || startup.cbReserved2 < sizeof(int)) {
        return;
    }
    int listed = 0;
    memcpy(&listed, startup.lpReserved2, sizeof listed);
    size_t room = (startup.cbReserved2 - sizeof(int)) / (1 + sizeof(HANDLE));
    size_t descriptors = listed < 0 ? 0 : static_cast<size_t>(listed) < room ? static_cast<size_t>(listed) : room;
    const unsigned char* flags = startup.lpReserved2 + sizeof(int);
    const unsigned char* handles = flags + descriptors;
    for (size_t i = 0; i < descriptors; ++i) {
        HANDLE handle = nullptr;
        memcpy(&handle, handles + i * sizeof(HANDLE), sizeof handle);
        DWORD handle_flags = 0;
        if ((flags[i] & 0x01) != 0 && handle != nullptr && handle != INVALID_HANDLE_VALUE &&
            GetHandleInformation(handle, &handle_flags) && (handle_flags & HANDLE_FLAG_INHERIT) != 0) {
            (void)CloseHandle(handle);
        }
    }
}

void step_aside_for_child(HANDLE child) {
    if (is_graphical_program()) {
        hand_over_input_idle(child);
    }
    static constexpr DWORD standard_handles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (DWORD which : standard_handles) {
        HANDLE handle = GetStdHandle(which);
        DWORD handle_flags = 0;
        // One handle may stand for two streams: closed once.
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetHandleInformation(handle, &handle_flags)) {
            (void)CloseHandle(handle);
        }
        (void)SetStdHandle(which, nullptr);
    }
    close_inherited_descriptors();
    wchar_t system_folder[MAX_PATH];
    UINT length = GetSystemDirectoryW(system_folder, MAX_PATH);
    if (length != 0 && length < MAX_PATH) {
        (void)SetCurrentDirectoryW(system_folder);
    }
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

    // After Ctrl+C or Ctrl+Break it is whatever the child made of the event. (After a close
    // event the handler ends the launcher itself.)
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

uint32_t close_event_exit_code() {
    // Taking the handle out of the slot makes it ours alone; run_child then leaves it be.
    HANDLE child = child_process_handle.exchange(nullptr);
    if (child == nullptr) {
        return STATUS_CONTROL_C_EXIT;
    }
    // A console child got the event itself and ends as it sees fit; a graphical one never
    // gets it and is left running, as it would be started directly. A failed wait counts as
    // "still running".
    DWORD code = STATUS_CONTROL_C_EXIT;
    if (WaitForSingleObject(child, grace_period_ms) != WAIT_OBJECT_0 || !GetExitCodeProcess(child, &code)) {
        code = STATUS_CONTROL_C_EXIT;
    }
    (void)CloseHandle(child);
    return code;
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
        // The console goes away: the launcher ends with the child's code, or with
        // STATUS_CONTROL_C_EXIT as the system ends a program that does not end by itself,
        // never with 0 for a child that was cut short. Ended at once: the removal of older
        // versions may hold a lock of the system's that an orderly exit would wait on.
        // (Log-off and shut-down never reach a handler in a process that has loaded user32,
        // as the launcher has; the system's default handling is theirs.)
        case CTRL_CLOSE_EVENT:
            if (child_started.load()) {
                (void)TerminateProcess(GetCurrentProcess(), close_event_exit_code());
            }
            break;
        default:
            break;
    }
    return FALSE;
}
