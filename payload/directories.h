// Creation of the folders above a file, remembering the folders known to exist.
#pragma once
#include <stddef.h>
#include <stdint.h>

// 0 when the folder exists afterwards: already known, a bare drive ("C:"), just made, or
// reported by the system as a folder that exists. Otherwise the system's error code:
// ERROR_ALREADY_EXISTS when a file stands in its place. The first call of a run seeds the
// memo with the user's profile folder ("{HOME}"), and ends with fatal_spec_error when that
// cannot be expanded.
uint32_t ensure_directory(const wchar_t* folder_path);

// True when the entry at `path`, whose attributes are `attributes`, is a link: a reparse
// point whose tag stands for another entry (a symbolic link, a junction), or one whose tag
// the system does not tell. Other reparse points (a file kept in the cloud, a deduplicated
// one) hold their own data and are no links.
bool is_link(const wchar_t* path, uint32_t attributes);

// Why the folders above a file could not be made: `code` is the system's error code, or 0
// when they exist; `link` is set instead when a link stands where a folder goes. The folder
// in the way is the first `folder_units` units of the file's path.
struct folder_failure {
    uint32_t code;
    bool link;
    size_t folder_units;
};

// Makes sure the folders holding `file_path` exist. Its first `target_units` units name
// the target folder, which is taken as it is, whatever it is reached through: missing
// folders up to it are made outermost first. Each folder below the target is made or
// checked outermost first, and must be a folder of its own: a file or a link in its place
// fails, and nothing is made through a link. A path of 4096 units or more is the abnormal
// stop.
folder_failure create_parent_directories(const wchar_t* file_path, size_t target_units);

// Makes sure `folder_path` exists, with every folder above it, as for a file inside it.
bool create_directory_tree(const wchar_t* folder_path);

// Test-facing: empties the memo, as a new launcher starts with it. Tests that make several
// starts in one process, with folders deleted in between, call it between the starts.
void forget_known_directories();
