#include "payload/directories.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "base/fatal.h"
#include "base/paths.h"
#include "base/wide_text.h"
#include "pathspec/path_spec.h"

// Folders known to exist, in the order they became known: exact heap copies of the paths
// as they were passed in. Only appended to; kept until the process ends.
static constexpr int32_t known_directories_capacity = 1024;
static wchar_t* known_directories[known_directories_capacity];
static int32_t known_directory_count = 0;
// Set once the profile folder has been looked up, so that "{HOME}" is expanded once per
// run even when its copy could not be kept.
static bool known_directories_seeded = false;

// The folder of the last file below a target, its first `checked_units` units: each folder
// below the target up to it was made, or found to be a folder of its own, by the last call.
// Records come in the order of their names, so the next file's folder is most often the
// same, one above it or one beside it, and only the folders not shared need a look.
static wchar_t checked_folder[path_capacity];
static size_t checked_units = 0;
static size_t checked_target_units = 0;

static bool is_separator(wchar_t unit) { return unit == L'\\' || unit == L'/'; }

static void remember_directory(const wchar_t* folder_path) {
    if (known_directory_count == known_directories_capacity) {
        return;  // a full memo stops growing; later folders are still created
    }
    size_t bytes = (wcslen(folder_path) + 1) * sizeof(wchar_t);
    wchar_t* copy = static_cast<wchar_t*>(malloc(bytes));
    if (copy == nullptr) {
        return;  // without its copy the folder is simply not remembered: no empty slot
    }
    memcpy(copy, folder_path, bytes);
    known_directories[known_directory_count++] = copy;
}

void forget_known_directories() {
    for (int32_t i = 0; i < known_directory_count; ++i) {
        free(known_directories[i]);
    }
    known_directory_count = 0;
    known_directories_seeded = false;
    checked_units = 0;
}

uint32_t ensure_directory(const wchar_t* folder_path) {
    if (!known_directories_seeded) {
        // A climb from below the profile folder ends there at the latest.
        wchar_t home[path_capacity];
        if (!expand_path_spec(home, L"{HOME}", path_capacity)) {
            fatal_spec_error(L"{HOME}");
        }
        // A run asks for its folders in one form: the profile in the form of the first.
        if (has_long_path_prefix(folder_path)) {
            make_long_path(home, path_capacity);
        }
        known_directories_seeded = true;
        remember_directory(home);
    }
    for (int32_t i = 0; i < known_directory_count; ++i) {
        if (wcscmp(known_directories[i], folder_path) == 0) {
            return 0;
        }
    }
    // A bare drive such as "C:" (or "\\?\C:") always exists and is never remembered.
    const wchar_t* drive = folder_path + (has_long_path_prefix(folder_path) ? 4 : 0);
    if (drive[0] != L'\0' && drive[1] == L':' && drive[2] == L'\0') {
        return 0;
    }
    if (CreateDirectoryW(folder_path, nullptr)) {
        remember_directory(folder_path);
        return 0;
    }
    DWORD error = GetLastError();
    // "Already exists" means a folder only when the entry there is one; a file may be.
    if (error == ERROR_ALREADY_EXISTS) {
        DWORD attributes = GetFileAttributesW(folder_path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            remember_directory(folder_path);
            return 0;
        }
    }
    return error;
}

bool is_link(const wchar_t* path, uint32_t attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return false;
    }
    // A search for the name itself tells the entry's reparse tag, of the entry and not of
    // what it points to; without a tag to go by, the entry counts as a link.
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path, &found);
    if (search == INVALID_HANDLE_VALUE) {
        return true;
    }
    (void)FindClose(search);
    return found.dwReserved0 == 0 || IsReparseTagNameSurrogate(found.dwReserved0);
}

// The folder part of `path`, in place: the last backslash after the first unit becomes the
// end of the string. False, with `path` unchanged, when there is no such backslash.
static bool cut_to_folder(wchar_t* path, size_t* length) {
    for (size_t i = *length; i > 1; --i) {
        if (path[i - 1] == L'\\') {
            path[i - 1] = L'\0';
            *length = i - 1;
            return true;
        }
    }
    return false;
}

// Undoes the last cut_to_folder: the string runs on to the end of the folder below again.
static void step_down(wchar_t* path, size_t* length) {
    path[*length] = L'\\';
    *length += wcslen(path + *length);
}

// Makes the folder that `folder` names, `*length` units, and any missing folders above it.
// One buffer for the whole climb, however deep: each level is the same buffer ended at
// another backslash. The folders are tried on the way up until one exists, then created on
// the way back down, outermost first, with the calls a level-by-level recursion makes. On
// failure `*length` is the length of the folder that failed.
static uint32_t ensure_with_parents(wchar_t* folder, size_t* length) {
    size_t missing_levels = 0;
    for (;;) {
        if (ensure_directory(folder) == 0) {
            if (missing_levels == 0) {
                return 0;
            }
            step_down(folder, length);
            break;
        }
        ++missing_levels;
        if (!cut_to_folder(folder, length)) {
            break;
        }
    }
    // `folder` now names the outermost folder that failed.
    for (size_t level = missing_levels;; --level) {
        uint32_t error = ensure_directory(folder);
        if (error != 0 || level == 1) {
            return error;
        }
        step_down(folder, length);
    }
}

bool create_directory_tree(const wchar_t* folder_path) {
    wchar_t folder[path_capacity];
    copy_bounded(folder, path_capacity, folder_path);
    size_t length = wcslen(folder);
    return ensure_with_parents(folder, &length) == 0;
}

// Makes one folder below the target, or checks that the entry already there is a folder
// of its own.
static folder_failure make_own_directory(const wchar_t* folder, size_t units) {
    if (CreateDirectoryW(folder, nullptr)) {
        return {0, false, units};
    }
    DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) {
        return {error, false, units};
    }
    DWORD attributes = GetFileAttributesW(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return {GetLastError(), false, units};
    }
    if (is_link(folder, attributes)) {
        return {0, true, units};
    }
    // A file where the folder goes keeps the error of the folder's creation.
    return {(attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : error, false, units};
}

// How much of the folder `folder` (`units` long, below the target of `target_units`) the
// last call has checked: the longest shared part that ends between two folder names, or 0
// when the last call had another target.
static size_t units_checked(const wchar_t* folder, size_t units, size_t target_units) {
    if (checked_units == 0 || checked_target_units != target_units) {
        return 0;
    }
    // '/' separates as '\\' does, so either stands for the other.
    size_t shared = 0;
    while (shared < units && shared < checked_units &&
           (folder[shared] == checked_folder[shared] ||
            (is_separator(folder[shared]) && is_separator(checked_folder[shared])))) {
        ++shared;
    }
    if (shared < target_units) {
        return 0;
    }
    // Back to a folder boundary in both: the end of either name or a separator after it.
    while (shared > target_units && !((shared == units || is_separator(folder[shared])) &&
                                      (shared == checked_units || is_separator(checked_folder[shared])))) {
        --shared;
    }
    return shared;
}

folder_failure create_parent_directories(const wchar_t* file_path, size_t target_units) {
    wchar_t folder[path_capacity];
    copy_bounded(folder, path_capacity, file_path);
    size_t length = wcslen(folder);
    if (target_units >= length) {
        return {};
    }
    // The file's folder: up to the last separator after the one that ends the target.
    size_t parent_units = target_units;
    for (size_t i = target_units + 1; i < length; ++i) {
        if (is_separator(folder[i])) {
            parent_units = i;
        }
    }

    size_t start = units_checked(folder, parent_units, target_units);
    if (start == 0) {
        // The target folder, without the separators it may end in: "C:\" is the drive "C:".
        // Where the climb fails, a folder that is there anyway does: a share's root cannot
        // be made, yet holds files.
        size_t target_end = target_units;
        while (target_end > 0 && is_separator(folder[target_end - 1])) {
            --target_end;
        }
        if (target_end > 0) {
            wchar_t kept = folder[target_end];
            folder[target_end] = L'\0';
            size_t climbed = target_end;
            uint32_t error = ensure_with_parents(folder, &climbed);
            if (error != 0) {
                // The climb may stop with cuts left in the buffer: the target is whole again.
                for (size_t i = 0; i < target_end; ++i) {
                    if (folder[i] == L'\0') {
                        folder[i] = L'\\';
                    }
                }
                DWORD attributes = GetFileAttributesW(folder);
                if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                    return {error, false, climbed};
                }
            }
            folder[target_end] = kept;
        }
        start = target_units;
    }

    // Each folder below the target, outermost first.
    for (size_t end = start + 1; end <= parent_units; ++end) {
        if (end != parent_units && !is_separator(folder[end])) {
            continue;
        }
        wchar_t kept = folder[end];
        folder[end] = L'\0';
        folder_failure failure = make_own_directory(folder, end);
        folder[end] = kept;
        if (failure.code != 0 || failure.link) {
            checked_units = 0;
            return failure;
        }
    }
    memcpy(checked_folder, folder, parent_units * sizeof(wchar_t));
    checked_units = parent_units;
    checked_target_units = target_units;
    return {};
}
