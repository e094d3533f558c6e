#include "payload/directories.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "base/fatal.h"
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
}

bool ensure_directory(const wchar_t* folder_path) {
    if (!known_directories_seeded) {
        // A climb from below the profile folder ends there at the latest.
        wchar_t home[path_capacity];
        if (!expand_path_spec(home, L"{HOME}", path_capacity)) {
            fatal_spec_error(L"{HOME}");
        }
        known_directories_seeded = true;
        remember_directory(home);
    }
    for (int32_t i = 0; i < known_directory_count; ++i) {
        if (wcscmp(known_directories[i], folder_path) == 0) {
            return true;
        }
    }
    // A bare drive such as "C:" always exists and is never remembered.
    if (folder_path[0] != L'\0' && folder_path[1] == L':' && folder_path[2] == L'\0') {
        return true;
    }
    bool exists = CreateDirectoryW(folder_path, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
    if (exists) {
        remember_directory(folder_path);
    }
    return exists;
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

bool create_directory_tree(const wchar_t* folder_path) {
    // The climb for a file one name below the folder; a folder with no room for one more
    // name below it is made on its own, as its files could not be written anyway.
    size_t length = wcslen(folder_path);
    if (length + 2 >= path_capacity) {
        return ensure_directory(folder_path);
    }
    wchar_t inside[path_capacity];
    copy_bounded(inside, path_capacity, folder_path);
    append_bounded(inside, path_capacity, L"\\*");
    return create_parent_directories(inside);
}

bool create_parent_directories(const wchar_t* file_path) {
    // One copy for the whole climb, however deep: each level is the same buffer ended at
    // another backslash. The folders are tried on the way up until one exists, then created
    // on the way back down, outermost first, with the calls a level-by-level recursion makes.
    wchar_t folder[path_capacity];
    copy_bounded(folder, path_capacity, file_path);
    size_t length = wcslen(folder);

    size_t missing_levels = 0;
    while (cut_to_folder(folder, &length)) {
        if (ensure_directory(folder)) {
            if (missing_levels > 0) {
                step_down(folder, &length);
            }
            break;
        }
        ++missing_levels;
    }
    // `folder` now names the outermost folder that failed, if any did.
    bool exists = true;
    for (size_t level = missing_levels; level > 0; --level) {
        exists = ensure_directory(folder);
        if (level > 1) {
            step_down(folder, &length);
        }
    }
    return exists;
}
