// The tool's command line: one table of options drives the parsing, the checks of each
// value and the help text.
#pragma once
#include <map>
#include <string>
#include <vector>

enum tool_command : unsigned { command_build = 1, command_pack = 2, command_inspect = 4, command_extract = 8 };

struct command_line {
    tool_command command = command_build;
    std::string operand;  // APP_DIR for build and pack, LAUNCHER for inspect and extract
    std::string destination;  // DIR for extract
    std::map<std::string, std::string> options;  // by long name, e.g. "--main"
    std::map<std::string, std::vector<std::string>> repeated;  // a repeatable option's values, in order

    std::vector<std::string> all(const char* name) const {
        auto it = repeated.find(name);
        return it == repeated.end() ? std::vector<std::string>() : it->second;
    }

    bool has(const char* name) const { return options.count(name) != 0; }
    std::string get(const char* name) const {
        auto it = options.find(name);
        return it == options.end() ? std::string() : it->second;
    }
};

enum class parse_result { run, show_help, show_version, usage_error };

// Parses the arguments after the program name. An argument @FILE where an option or an
// operand may stand is replaced by the lines of FILE, one argument a line. On usage_error
// `error` says what is wrong, in one line.
parse_result parse_command_line(const std::vector<std::string>& args, command_line& line, std::string& error);

// Checks the values the table gives a check for (such as the level); those are input
// errors, not usage errors. On failure `error` is one line.
bool check_option_values(const command_line& line, std::string& error);

// The whole help text, from the table, with the path spec keys.
std::string help_text();

// How much the tool says on standard error: errors only, the usual stages and warnings, or
// each file as well.
enum class verbosity { quiet, normal, verbose };
verbosity verbosity_of(const command_line& line);
