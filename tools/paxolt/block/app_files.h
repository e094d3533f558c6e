// Gathering the files of an application folder as records, in stream order.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct app_file {
    std::string source;   // the file on this machine
    std::string shown;    // its path below the application folder, as messages show it
    std::u16string name;  // the record name: UTF-16, '\' between folder names
};

// Every file below `app_dir` (following symbolic links) but those `exclude` leaves out,
// the main executable `main_path` first and the others ordered by name, so that the same
// folder always gives the same order. Checks every name against the record rules and the
// pairs Windows would take for one file (add_record_name), the bounds of a launcher
// (files, index, contents), and that no name joined to a target folder of at least
// `min_target_folder_units` units outgrows the launcher's target path. On failure `error`
// holds a one-line message. What is packed but seldom meant to ship (version control
// folders, .env files), what is left behind (empty folders, which no record carries) and
// patterns that leave out nothing each give one line in `warnings`.
bool gather_app_files(const std::string& app_dir, const std::string& main_path, size_t min_target_folder_units,
                      const std::vector<std::string>& exclude, std::vector<app_file>& files,
                      std::vector<std::string>& warnings, std::string& error);

// True when the relative path `path` ('/' between names) is left out by `pattern`: '*'
// stands for any run of characters within a name, '?' for one character, and a "**" name
// for any number of folders. A pattern without '/' matches a file or folder name at any
// depth, one with '/' the path from the application folder; a folder that matches leaves
// out all it holds. ASCII letter case is ignored, as Windows ignores it.
bool is_excluded(const std::string& path, const std::string& pattern);

// The main executable's path as this system's file functions take it: '\' and '/' are
// both separators in --main on either tool.
std::string main_source_path(const std::string& app_dir, const std::string& main_path);

// The files of `app_dir` whose paths are closest to `main_path` (closest_names), as
// "did you mean" names them; empty when none is close.
std::string closest_app_files(const std::string& app_dir, const std::string& main_path);
