#include "launcher/launcher_main.h"

#include <stdlib.h>
#include <windows.h>

#include "base/config.h"
#include "base/environment.h"
#include "base/fatal.h"
#include "base/paths.h"
#include "base/wide_text.h"
#include "child/app_settings.h"
#include "child/run_child.h"
#include "shared/launcher_data.h"
#include "launcher/older_versions.h"
#include "launcher/secure_folder.h"
#include "launcher/target_folder.h"
#include "launcher/unpack_lock.h"
#include "pathspec/path_spec.h"
#include "pathspec/run_scoped.h"
#include "payload/attached_data.h"
#include "payload/check_files.h"
#include "payload/file_record.h"
#include "payload/reader.h"
#include "payload/unpack.h"

// What other starts wait for while this one unpacks. A failure lets go of it, and of the
// file half written, before its line or box (base/fatal.h): a start that fails never holds
// the others up, however long its box stays open.
static unpack_lock held_lock;

static void release_for_failure() {
    abandon_file_being_written();
    unlock_target_directory(held_lock);
}

uint32_t launcher_main() {
    // The run's state, filled in the order below and handed to the routines that read it.
    wchar_t target_directory[path_capacity];
    wchar_t main_executable_path[path_capacity];
    wchar_t launcher_folder[path_capacity];
    wchar_t app_directory[path_capacity];

    // The runtime split the command line before we got here; its first element is the
    // launcher's name as it was typed.
    const wchar_t* original_argv0 = __wargv != nullptr ? __wargv[0] : nullptr;

    // Libraries loaded from here on are not searched for in the current directory.
    (void)SetDllDirectoryW(L"");

    // A launcher with an index checks the files on disk before it decodes anything, and most
    // starts end that check with nothing to decode. One without an index (its block did not
    // decode when it was built) starts decoding now, as decoding is all of its start, in a
    // thread of its own, while the launcher gets ready. Nothing is reported from there: the
    // attached data is checked and read in the order below.
    bool indexed = attached_index_size != 0;
    if (!indexed) {
        start_decoding_attached_data();
    }

    // Run-scoped values are made afresh in every launch, never inherited.
    unset_environment_value("PAXOLT_ONEFILE_START");
    unset_environment_value("PAXOLT_ONEFILE_TIME_US");
    unset_environment_value("PAXOLT_ONEFILE_RANDOM");

    // Set before the path spec is expanded: its PID key reads this variable.
    wchar_t process_id[decimal_capacity];
    format_process_id(process_id);
    set_environment_value("PAXOLT_ONEFILE_PARENT", process_id);

    // The result is tested before the normalisation, so that a failed expansion always
    // reports the spec instead of ending on whatever partial path it left behind.
    if (!expand_path_spec(target_directory, config_path_spec, path_capacity)) {
        fatal_spec_error(config_path_spec);
    }
    make_full_path(target_directory, path_capacity);
    // "app\" names the folder "app" names: one string for it, to which names are joined.
    trim_trailing_separators(target_directory);
    make_long_path(target_directory, path_capacity);
    // An elevated start never unpacks where an unelevated program could plant or swap what
    // it runs: it has a folder of its own (launcher/secure_folder.h).
    size_t base_units = path_spec_base_units(config_path_spec, target_directory);
    bool elevated = runs_elevated();
    if (elevated) {
        move_to_elevated_folder(target_directory, path_capacity, base_units);
    }

    if (!SetConsoleCtrlHandler(console_control_handler, TRUE)) {
        fatal_error(L"Error, failed to register signal handler.");
    }

    check_attached_data_header();
    // A damaged index, or a name too long for its path, ends the launcher before even its
    // folder is made. The check below takes the index as found here.
    uint32_t record_count = indexed ? check_attached_index(target_directory) : 0;
    // Nothing is made or written through a link at the target or above it, up to the base.
    refuse_links_below_base(target_directory, base_units, elevated);
    // From before the first look at a file until the launcher and its child have ended, the
    // folder stays where it is: no other launcher can take it away meanwhile.
    HANDLE pin = elevated ? pin_elevated_folder(target_directory, base_units) : pin_target_directory(target_directory);
    // A folder that this very build filled whole: a file of the right size that the
    // application holds without sharing is its own, not a damaged one.
    bool marked = marker_names_this_build(target_directory);
    // Without the lock: why that is safe, payload/check_files.cpp. Files whose metadata is as
    // the folder's record has it are not read; what the check finds is handed to the unpack.
    record_comparison comparison;
    file_checks checks;
    if (indexed) {
        comparison = compare_file_record(attached_index(), record_count, target_directory, marked);
        checks = check_attached_files(record_count, target_directory, main_executable_path, path_capacity, marked,
                                      comparison.trusted);
    }
    if (!checks.up_to_date) {
        // A file differs: decoding starts now, and the checks already made are not made again.
        start_decoding_attached_data();
        open_attached_data();
        // Held across the unpack only: files are written in place, and another launcher must
        // neither start its child on a file still being written nor write over it meanwhile.
        held_lock = lock_target_directory(target_directory);
        (void)set_failure_release(release_for_failure);
        unpack_attached_data(target_directory, main_executable_path, path_capacity, checks, marked);
        // The marker only once the frame is known whole, checksum and all.
        close_attached_data();
        if (!marked) {
            write_folder_marker(target_directory);
        }
        // Every file is whole and closed: what they look like now is recorded. Not in a
        // folder this build had not filled before: every file in it is new, so close to
        // the record that the next start would read them all anyway.
        if (indexed && marked) {
            write_file_record(comparison, attached_index(), record_count, target_directory, false);
        }
        // Taken back; a failure that took it first has let go of the lock already.
        if (set_failure_release(nullptr) != nullptr) {
            unlock_target_directory(held_lock);
        }
    } else if (!marked || comparison.record_due) {
        // Unpacked whole before the marker was written (by a launcher that was ended just
        // then, or made before markers): said now, once. The record, under the lock, so
        // that no launcher writes while the files are listed.
        unpack_lock lock = lock_target_directory(target_directory);
        if (!marked) {
            write_folder_marker(target_directory);
        }
        if (indexed) {
            write_file_record(comparison, attached_index(), record_count, target_directory, true);
        }
        unlock_target_directory(lock);
    }
    forget_record_comparison(comparison);
    forget_file_checks(checks);

    // The child learns where the launcher lives: the folder of its own path, without the
    // last backslash (a launcher at a drive's root gives "C:").
    const wchar_t* launcher_path = get_launcher_path();
    copy_bounded(launcher_folder, path_capacity, launcher_path);
    wchar_t* last_backslash = wcsrchr(launcher_folder, L'\\');
    if (last_backslash != nullptr) {
        *last_backslash = L'\0';
    }
    set_environment_value("PAXOLT_ONEFILE_DIRECTORY", launcher_folder);
    if (original_argv0 != nullptr) {
        set_environment_value("PAXOLT_ORIGINAL_ARGV0", original_argv0);
    }

    // The application learns its folder as written, without the \\?\ form the launcher works in.
    shown_path shown_target = shown_form(target_directory);
    copy_bounded(app_directory, path_capacity, shown_target.lead);
    append_bounded(app_directory, path_capacity, shown_target.rest);
    // Last, so that the application's own values win over the launcher's.
    set_fixed_environment(app_directory);

    child_options options;
    options.pin = pin;
    options.kill_with_launcher = (config_flags & LAUNCHER_FLAG_KILL_APP_WITH_LAUNCHER) != 0;
    options.app_directory = app_directory;
    options.start_in_app_directory = (config_flags & LAUNCHER_FLAG_START_IN_APP_DIR) != 0;
    HANDLE child = start_child(main_executable_path, launcher_path, options);
    // Only once the child runs: the removal never holds up the application's start, nor
    // waits for its input idle.
    start_removing_older_versions(target_directory);
    step_aside_for_child(child);
    uint32_t exit_code = wait_for_child(child);
    if (!stop_removing_older_versions()) {
        // Still inside a step, which a later start finishes. An orderly exit would end the
        // thread wherever it is, then run the libraries' clean-up, which may want a lock of
        // the system's (the heap's, say) that the thread held; ended here, the process waits
        // on nothing and its exit code is the child's all the same. Nothing is buffered.
        (void)TerminateProcess(GetCurrentProcess(), exit_code);
    }
    if (pin != nullptr) {
        (void)CloseHandle(pin);
    }
    return exit_code;
}
