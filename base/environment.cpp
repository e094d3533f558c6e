#include "base/environment.h"

#include <stdlib.h>
#include <windows.h>

#include "base/fatal.h"
#include "base/wide_text.h"

void widen_name(const char* name, wchar_t (&wide)[variable_name_capacity]) {
    size_t length = 0;
    wide[0] = L'\0';
    for (; *name != '\0'; ++name) {
        // The process keeps the "C" locale, so each ASCII byte becomes the unit of the same value.
        wchar_t unit = 0;
        if (mbtowc(&unit, name, 1) != 1) {
            abnormal_stop();
        }
        // Room for the unit and the terminator after it.
        if (length + 2 > variable_name_capacity) {
            abnormal_stop();
        }
        wide[length++] = unit;
        wide[length] = L'\0';
    }
}

wchar_t* get_environment_value(const char* name) {
    wchar_t wide_name[variable_name_capacity];
    widen_name(name, wide_name);
    static wchar_t value[environment_value_capacity];
    // The result is the length without the NUL, or the size needed with the NUL when the
    // buffer is too small; 0 for a missing or empty variable.
    DWORD length = GetEnvironmentVariableW(wide_name, value, environment_value_capacity);
    if (length == 0 || length >= environment_value_capacity) {
        return nullptr;
    }
    return _wcsdup(value);
}

void set_environment_value(const char* name, const wchar_t* value) {
    wchar_t wide_name[variable_name_capacity];
    widen_name(name, wide_name);
    (void)SetEnvironmentVariableW(wide_name, value);
}

void unset_environment_value(const char* name) {
    wchar_t wide_name[variable_name_capacity];
    widen_name(name, wide_name);
    (void)SetEnvironmentVariableW(wide_name, nullptr);
}
