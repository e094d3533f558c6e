// This process's environment in the test programs.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

// This process's value of a variable; nullopt when it is not set at all, "" when it is set
// and empty.
std::optional<std::wstring> variable(const wchar_t* name);

// Sets variables of this process for as long as it lives, then puts each back as it was:
// the old value again, or removed when it was not set. Children started meanwhile inherit
// the changes.
class scoped_environment {
public:
    // One variable; a null value removes it.
    scoped_environment(const wchar_t* name, const wchar_t* value);
    // Several, each set to its value.
    explicit scoped_environment(const std::vector<std::pair<std::wstring, std::wstring>>& changes);
    ~scoped_environment();
    scoped_environment(const scoped_environment&) = delete;
    scoped_environment& operator=(const scoped_environment&) = delete;

private:
    void change(const wchar_t* name, const wchar_t* value);
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};
