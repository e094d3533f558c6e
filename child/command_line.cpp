#include "child/command_line.h"

#include <stdlib.h>
#include <windows.h>

#include "base/fatal.h"
#include "base/shell_services.h"
#include "child/app_settings.h"

wchar_t child_command_line[command_line_capacity];

// Length of the text in child_command_line, so that appends need not scan for its end.
static size_t command_line_length;

// One unit more; the unit after it is the terminator, so 32767 units of text is the most.
static void append_unit(wchar_t unit) {
    if (command_line_capacity - command_line_length <= 1) {
        abnormal_stop();
    }
    child_command_line[command_line_length++] = unit;
    child_command_line[command_line_length] = L'\0';
}

static void append_units(wchar_t unit, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        append_unit(unit);
    }
}

// The units after which CommandLineToArgvW would no longer give the element back as it is;
// an empty element too, which written as nothing would not reach the child at all.
static bool needs_quotes(const wchar_t* element) {
    if (*element == L'\0') {
        return true;
    }
    for (; *element != L'\0'; ++element) {
        if (*element == L' ' || *element == L'\t' || *element == L'\n' || *element == L'\v' ||
            *element == L'"') {
            return true;
        }
    }
    return false;
}

// The inverse of CommandLineToArgvW's rules: 2n backslashes before a double quote give n
// backslashes and a delimiter, 2n+1 give n backslashes and a literal quote; backslashes
// before anything else are taken literally.
static void append_quoted(const wchar_t* element) {
    append_unit(L'"');
    for (const wchar_t* unit = element;; ++unit) {
        size_t backslashes = 0;
        for (; *unit == L'\\'; ++unit) {
            ++backslashes;
        }
        if (*unit == L'\0') {
            // Doubled, so that the closing quote stays a delimiter.
            append_units(L'\\', 2 * backslashes);
            append_unit(L'"');
            return;
        }
        if (*unit == L'"') {
            append_units(L'\\', 2 * backslashes + 1);
        } else {
            append_units(L'\\', backslashes);
        }
        append_unit(*unit);
    }
}

void write_child_command_line(wchar_t* const* arguments, int count) {
    command_line_length = 0;
    child_command_line[0] = L'\0';
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            append_unit(L' ');
        }
        // An empty element is written as "", which every splitter reads back as one.
        if (needs_quotes(arguments[i])) {
            append_quoted(arguments[i]);
        } else {
            for (const wchar_t* unit = arguments[i]; *unit != L'\0'; ++unit) {
                append_unit(*unit);
            }
        }
    }
}

void build_child_command_line(const wchar_t* launcher_path, const wchar_t* app_directory) {
    int count = 0;
    // The vector is never freed: the launcher ends after its child.
    wchar_t** arguments = shell_split_command_line(GetCommandLineW(), &count);
    // The child is never given an empty first element in place of the launcher's path.
    if (arguments == nullptr || count < 1 || launcher_path[0] == L'\0') {
        abnormal_stop();
    }
    // The launcher's path, the fixed arguments, then the user's. Never freed either.
    size_t room = static_cast<size_t>(count) + max_fixed_arguments;
    wchar_t** line = static_cast<wchar_t**>(malloc(sizeof *line * room));
    if (line == nullptr) {
        abnormal_stop();
    }
    // The vector is only read from here on.
    line[0] = const_cast<wchar_t*>(launcher_path);
    int fixed = expand_fixed_arguments(app_directory, line + 1);
    for (int i = 1; i < count; ++i) {
        line[fixed + i] = arguments[i];
    }
    write_child_command_line(line, count + fixed);
}
