#include "child/app_settings.h"

#include <windows.h>

#include "base/config.h"
#include "base/fatal.h"
#include "base/wide_text.h"
#include "shared/app_value_syntax.h"
#include "shared/launcher_data.h"

// The expanded fixed arguments, one after another, each with its NUL. CreateProcessW's
// command line holds at most 32767 units, these among them.
static wchar_t fixed_argument_text[command_line_capacity];
// One environment entry's name and its expanded value.
static wchar_t variable_name[LAUNCHER_DATA_RUN_SETTINGS_UNITS];
static wchar_t variable_value[environment_value_capacity];

// The entry after `entry`: past its kind unit, its text and its NUL. The tool ends the
// entries with a 0 unit within the slot, as it ends the path spec with its NUL.
static const wchar_t* next_entry(const wchar_t* entry) { return entry + wcslen(entry + 1) + 2; }

// Writes `text` (`length` units) with its keys' values put in at output[0], and a NUL
// after it; returns the units written before the NUL. The abnormal stop when they and the
// NUL pass `capacity`, or at a key other than APP_DIR, which the tool never writes.
static size_t expand_value(const wchar_t* text, size_t length, const wchar_t* app_directory, wchar_t* output,
                           size_t capacity) {
    size_t written = 0;
    auto put = [&](wchar_t unit) {
        if (capacity - written <= 1) {
            abnormal_stop();
        }
        output[written++] = unit;
    };
    walk_app_value(
        text, length, put, [&](const wchar_t* name, size_t name_length) {
            if (app_directory == nullptr || !is_app_dir_key(name, name_length)) {
                abnormal_stop();
            }
            for (const wchar_t* unit = app_directory; *unit != L'\0'; ++unit) {
                put(*unit);
            }
        });
    output[written] = L'\0';
    return written;
}

int expand_fixed_arguments(const wchar_t* app_directory, wchar_t** arguments) {
    int count = 0;
    size_t used = 0;
    for (const wchar_t* entry = config_run_settings; *entry != L'\0'; entry = next_entry(entry)) {
        if (*entry == LAUNCHER_RUN_ARGUMENT) {
            arguments[count++] = fixed_argument_text + used;
            used += expand_value(entry + 1, wcslen(entry + 1), app_directory, fixed_argument_text + used,
                                 command_line_capacity - used) + 1;
        }
    }
    return count;
}

void set_fixed_environment(const wchar_t* app_directory) {
    for (const wchar_t* entry = config_run_settings; *entry != L'\0'; entry = next_entry(entry)) {
        if (*entry != LAUNCHER_RUN_ENVIRONMENT) {
            continue;
        }
        const wchar_t* text = entry + 1;
        const wchar_t* equals = wcschr(text, L'=');
        // The tool writes every entry as NAME=VALUE with a name of at least one unit.
        if (equals == nullptr || equals == text) {
            abnormal_stop();
        }
        size_t name_length = static_cast<size_t>(equals - text);
        wmemcpy(variable_name, text, name_length);
        variable_name[name_length] = L'\0';
        size_t value_length = expand_value(equals + 1, wcslen(equals + 1), app_directory, variable_value,
                                           environment_value_capacity);
        (void)SetEnvironmentVariableW(variable_name, value_length == 0 ? nullptr : variable_value);
    }
}
