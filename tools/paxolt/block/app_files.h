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

// Every file below `app_dir` (following symbolic links), the main executable `main_path`
// first and the others ordered by name, so that the same folder always gives the same
// order. Checks every name against the record rules and the pairs Windows would take for
// one file (add_record_name), the bounds of a launcher (files, index, contents), and that
// no name joined to a target folder of at least `min_target_folder_units` units outgrows
// the launcher's target path. On failure `error` holds a one-line message.
bool gather_app_files(const std::string& app_dir, const std::string& main_path, size_t min_target_folder_units,
                      std::vector<app_file>& files, std::string& error);
