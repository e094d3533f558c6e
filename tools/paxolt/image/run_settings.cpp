#include "paxolt/image/run_settings.h"

#include <algorithm>
#include <cstring>

#include "shared/app_value_syntax.h"
#include "shared/block_format.h"
#include "shared/launcher_data.h"
#include "paxolt/host/text_encoding.h"

namespace {

// CreateProcessW's command line and an environment variable's value: 32767 units of text.
constexpr size_t command_line_units = 32767;
constexpr size_t variable_value_units = 32767;
// The launcher's own path, as its child's first element, and {APP_DIR}: each a full path of
// at most this many units.
constexpr size_t longest_path_units = TARGET_PATH_MAX_UNITS;

std::string upper(std::string text) {
    for (char& c : text) {
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return text;
}

// The first key in `text` that the launcher does not know, with its braces; empty if none.
std::string unknown_key(const std::u16string& text) {
    std::string found;
    walk_app_value(
        text.data(), text.size(), [](char16_t) {},
        [&](const char16_t* name, size_t length) {
            if (found.empty() && !is_app_dir_key(name, length)) {
                found = "{" + utf8_of_utf16(std::u16string(name, length)) + "}";
            }
        });
    return found;
}

// The units `text` can take once its keys are put in: every {APP_DIR} at its longest.
size_t longest_expansion(const std::u16string& text) {
    size_t units = 0;
    walk_app_value(
        text.data(), text.size(), [&](char16_t) { ++units; }, [&](const char16_t*, size_t) { units += longest_path_units; });
    return units;
}

// The most units an argument takes in the child's command line, its blank before it
// included: quotes around it, a backslash before each quote and each backslash doubled
// (more than the quoting ever adds), {APP_DIR} at its longest.
size_t longest_in_command_line(const std::u16string& text) {
    size_t units = 1 + 2;
    walk_app_value(
        text.data(), text.size(), [&](char16_t unit) { units += unit == u'"' || unit == u'\\' ? 2 : 1; },
        [&](const char16_t*, size_t) { units += longest_path_units; });
    return units;
}

const char keys_note[] = "the one key is {APP_DIR}, and {{ stands for a literal {";

}  // namespace

size_t run_settings_units(const run_settings& settings) {
    size_t units = 1;
    for (const auto* list : {&settings.arguments, &settings.environment}) {
        for (const std::string& text : *list) {
            std::u16string wide;
            (void)utf16_of_utf8(text, wide);
            units += 1 + wide.size() + 1;
        }
    }
    return units;
}

bool check_run_settings(const run_settings& settings, std::string& error) {
    // The launcher's path, quoted.
    size_t command_line = longest_path_units + 2;
    for (const std::string& argument : settings.arguments) {
        std::u16string wide;
        if (!utf16_of_utf8(argument, wide)) {
            error = "invalid --arg '" + argument + "': it is not valid UTF-8";
            return false;
        }
        if (std::string key = unknown_key(wide); !key.empty()) {
            error = "unknown key " + key + " in --arg '" + argument + "': " + keys_note;
            return false;
        }
        command_line += longest_in_command_line(wide);
    }
    std::vector<std::string> names;
    for (const std::string& entry : settings.environment) {
        size_t equals = entry.find('=');
        std::string name = entry.substr(0, equals);
        std::u16string value;
        if (equals == std::string::npos || name.empty()) {
            error = "invalid --env '" + entry + "': expected NAME=VALUE with a name before the first '='";
            return false;
        }
        if (has_control_character(name)) {
            error = "invalid --env '" + entry + "': its name holds a control character";
            return false;
        }
        if (!utf16_of_utf8(entry, value)) {
            error = "invalid --env '" + entry + "': it is not valid UTF-8";
            return false;
        }
        // The launcher sets and clears these for every start, after nothing else.
        if (upper(name).rfind("PAXOLT_", 0) == 0) {
            error = "invalid --env '" + entry + "': variables named PAXOLT_* are the launcher's own";
            return false;
        }
        if (std::find(names.begin(), names.end(), upper(name)) != names.end()) {
            error = "--env gives " + name + " twice (letter case aside, as on Windows)";
            return false;
        }
        names.push_back(upper(name));
        (void)utf16_of_utf8(entry.substr(equals + 1), value);
        if (std::string key = unknown_key(value); !key.empty()) {
            error = "unknown key " + key + " in --env '" + entry + "': " + keys_note;
            return false;
        }
        if (size_t longest = longest_expansion(value); longest > variable_value_units) {
            error = "--env " + name + ": with {APP_DIR} at its longest (" + std::to_string(longest_path_units) +
                    " units) its value can reach " + std::to_string(longest) + " UTF-16 units, " +
                    std::to_string(longest - variable_value_units) + " more than a variable holds (" +
                    std::to_string(variable_value_units) + ")";
            return false;
        }
    }
    if (size_t units = run_settings_units(settings); units > LAUNCHER_DATA_RUN_SETTINGS_UNITS) {
        error = "the fixed arguments and environment take " + std::to_string(units - 1) +
                " UTF-16 units in the launcher, " + std::to_string(units - LAUNCHER_DATA_RUN_SETTINGS_UNITS) +
                " more than it holds (" + std::to_string(LAUNCHER_DATA_RUN_SETTINGS_UNITS - 1) + ")";
        return false;
    }
    if (command_line > command_line_units) {
        error = "the fixed arguments cannot fit the child's command line: with the launcher's path and {APP_DIR} "
                "at their longest (" + std::to_string(longest_path_units) + " units) they can take " +
                std::to_string(command_line) + " UTF-16 units, " + std::to_string(command_line - command_line_units) +
                " more than it holds (" + std::to_string(command_line_units) + ")";
        return false;
    }
    return true;
}

std::vector<std::string> app_dir_spelling_warnings(const run_settings& settings) {
    std::vector<std::string> warnings;
    auto look = [&](const char* option, const std::string& value) {
        const std::string folded = upper(value);
        for (const char* spelling : {"%APP_DIR%", "${APP_DIR}", "$APP_DIR"}) {
            size_t at = folded.find(spelling);
            if (at != std::string::npos) {
                warnings.push_back(std::string(option) + " '" + value + "' holds " + value.substr(at, std::strlen(spelling)) +
                                   ", which the launcher passes as written: the unpacked folder's key is {APP_DIR}");
                return;
            }
        }
    };
    for (const std::string& argument : settings.arguments) {
        look("--arg", argument);
    }
    for (const std::string& entry : settings.environment) {
        look("--env", entry);
    }
    return warnings;
}
