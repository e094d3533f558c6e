// What a launcher starts its child with besides the user's arguments: fixed arguments
// (--arg), environment variables (--env) and the folder it starts in (--working-directory),
// checked before any long work. The launcher data section holds them (shared/launcher_data.h).
#pragma once
#include <string>
#include <vector>

struct run_settings {
    std::vector<std::string> arguments;    // as given: UTF-8, keys not yet expanded
    std::vector<std::string> environment;  // NAME=VALUE as given
    bool start_in_app_directory = false;

    bool empty() const { return arguments.empty() && environment.empty() && !start_in_app_directory; }
};

// Every argument and environment entry is valid UTF-8 and holds no key but {APP_DIR}; each
// entry is NAME=VALUE with a name that is not empty, holds no control character, is not
// given twice (letter case aside, as on Windows) and is none of the launcher's own
// PAXOLT_* variables; the entries fit the launcher's slot; each value fits a variable and
// the arguments fit the child's command line even when {APP_DIR} is the longest target
// folder and the launcher's path the longest path. On failure `error` is one line.
bool check_run_settings(const run_settings& settings, std::string& error);

// The UTF-16 units the entries take in the launcher data section, the 0 that ends them
// included.
size_t run_settings_units(const run_settings& settings);

// One warning for each argument or variable that spells the folder key as a shell would,
// %APP_DIR%, $APP_DIR or ${APP_DIR} (letter case aside): the launcher passes those as
// written, and only {APP_DIR} stands for the unpacked folder.
std::vector<std::string> app_dir_spelling_warnings(const run_settings& settings);
