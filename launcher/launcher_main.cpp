#include "launcher/launcher_main.h"

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "base/config.h"
#include "base/environment.h"
#include "base/fatal.h"
#include "base/shell_services.h"
#include "child/run_child.h"
#include "launcher/unpack_lock.h"
#include "pathspec/path_spec.h"
#include "payload/attached_data.h"
#include "payload/reader.h"
#include "payload/unpack.h"

wchar_t target_directory[path_capacity];

static wchar_t launcher_path_cache[launcher_path_capacity];
static wchar_t launcher_folder[launcher_path_capacity];

uint32_t launcher_main() {
    // The runtime split the command line before we got here; its first element is the
    // launcher's name as it was typed.
    const wchar_t* original_argv0 = __wargv != nullptr ? __wargv[0] : nullptr;

    // Libraries loaded from here on are not searched for in the current directory.
    (void)SetDllDirectoryW(L"");

    // Decoding, most of a start, begins now in a thread of its own and runs while the
    // launcher loads the shell and gets ready. Nothing is reported from there: the
    // attached data is checked and read in the order below.
    start_decoding_attached_data();
    load_shell_services();

    // Run-scoped values are made afresh in every launch, never inherited.
    unset_environment_value("PAXOLT_ONEFILE_START");
    unset_environment_value("PAXOLT_ONEFILE_TIME_US");
    unset_environment_value("PAXOLT_ONEFILE_RANDOM");

    // Set before the path spec is expanded: its PID key reads this variable.
    char pid_text[128];
    snprintf(pid_text, sizeof pid_text, "%ld", static_cast<long>(GetCurrentProcessId()));
    wchar_t pid_wide[128];
    size_t pid_length = 0;
    for (const char* digit = pid_text; *digit != '\0'; ++digit) {
        pid_wide[pid_length++] = static_cast<wchar_t>(*digit);
    }
    pid_wide[pid_length] = L'\0';
    set_environment_value("PAXOLT_ONEFILE_PARENT", pid_wide);

    // The result is tested before the normalisation, so that a failed expansion always
    // reports the spec instead of ending on whatever partial path it left behind.
    if (!expand_path_spec(target_directory, config_path_spec, path_capacity)) {
        fatal_spec_error(config_path_spec);
    }
    make_full_path();

    if (!SetConsoleCtrlHandler(console_control_handler, TRUE)) {
        fatal_error("Error, failed to register signal handler.");
    }

    check_attached_data_header();
    open_attached_data();
    // Held across the unpack only: files are written in place, and another launcher must
    // neither start its child on a file still being written nor write over it meanwhile.
    lock_target_directory();
    unpack_attached_data();
    unlock_target_directory();
    close_attached_data();

    // The child learns where the launcher lives: the folder of its own path, without the
    // last backslash (a launcher at a drive's root gives "C:").
    copy_bounded(launcher_folder, launcher_path_capacity, get_launcher_path());
    wchar_t* last_backslash = wcsrchr(launcher_folder, L'\\');
    if (last_backslash != nullptr) {
        *last_backslash = L'\0';
    }
    set_environment_value("PAXOLT_ONEFILE_DIRECTORY", launcher_folder);
    if (original_argv0 != nullptr) {
        set_environment_value("PAXOLT_ORIGINAL_ARGV0", original_argv0);
    }

    return run_child();
}

void make_full_path() {
    wchar_t full_path[path_capacity];
    // The result is the length without the NUL, or the size needed with the NUL when the
    // path does not fit; 0 on failure.
    DWORD length = GetFullPathNameW(target_directory, path_capacity, full_path, nullptr);
    if (length == 0 || length > path_capacity - 1) {
        abnormal_stop();
    }
    copy_bounded(target_directory, path_capacity, full_path);
}

const wchar_t* get_launcher_path() {
    if (launcher_path_cache[0] == L'\0') {
        // A path that does not fit comes back cut short and terminated; it is not checked.
        (void)GetModuleFileNameW(nullptr, launcher_path_cache, launcher_path_capacity);
        (void)bounded_length(launcher_path_cache, launcher_path_capacity);
    }
    return launcher_path_cache;
}
