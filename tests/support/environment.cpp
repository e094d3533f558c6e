#include "tests/support/environment.h"

#include <windows.h>

std::optional<std::wstring> variable(const wchar_t* name) {
    static wchar_t value[32768];
    SetLastError(0);
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
    }
    return std::wstring(value, length);
}

scoped_environment::scoped_environment(const wchar_t* name, const wchar_t* value) { change(name, value); }

scoped_environment::scoped_environment(const std::vector<std::pair<std::wstring, std::wstring>>& changes) {
    for (const auto& [name, value] : changes) {
        change(name.c_str(), value.c_str());
    }
}

scoped_environment::~scoped_environment() {
    // Backwards, so that a variable changed twice ends as it was before the first change.
    for (auto entry = saved_.rbegin(); entry != saved_.rend(); ++entry) {
        SetEnvironmentVariableW(entry->first.c_str(), entry->second ? entry->second->c_str() : nullptr);
    }
}

void scoped_environment::change(const wchar_t* name, const wchar_t* value) {
    saved_.emplace_back(name, variable(name));
    SetEnvironmentVariableW(name, value);
}
