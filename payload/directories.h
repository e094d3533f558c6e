// Creation of the folders above a file, remembering the folders known to exist.
#pragma once

// True when the folder exists afterwards: already known, a bare drive ("C:"), just made,
// or reported as existing by the system. The first call of a run seeds the memo with the
// user's profile folder ("{HOME}"), and ends with fatal_spec_error when that cannot be expanded.
bool ensure_directory(const wchar_t* folder_path);

// Makes sure the folder holding `file_path` exists, creating missing folders outermost
// first. True when it exists afterwards or the path names no folder; a path of 4096 units
// or more is the abnormal stop.
bool create_parent_directories(const wchar_t* file_path);

// Makes sure `folder_path` exists, with every folder above it, as for a file inside it.
bool create_directory_tree(const wchar_t* folder_path);

// Test-facing: empties the memo, as a new launcher starts with it. Tests that make several
// starts in one process, with folders deleted in between, call it between the starts.
void forget_known_directories();
