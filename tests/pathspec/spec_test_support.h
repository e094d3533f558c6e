// Shared by the path spec tests: an expansion into a guarded buffer and the system's own
// answers for the keys.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "pathspec/path_spec.h"
#include "tests/support/environment.h"
#include "tests/support/run_process.h"

struct expansion {
    bool expanded;
    std::wstring output;
};

// Expands into a buffer of exactly `capacity` units followed by a guard unit that must
// stay untouched.
inline expansion expand(const std::wstring& spec, uint64_t capacity = 4096) {
    std::vector<wchar_t> buffer(capacity + 1, L'#');
    bool expanded = expand_path_spec(buffer.data(), spec.c_str(), capacity);
    EXPECT_EQ(buffer[capacity], L'#') << "written past the capacity: " << narrow(spec.substr(0, 80));
    EXPECT_LT(wcsnlen(buffer.data(), capacity), capacity) << "no terminator: " << narrow(spec.substr(0, 80));
    return {expanded, buffer.data()};
}

inline std::wstring without_trailing_backslashes(std::wstring text) {
    while (!text.empty() && text.back() == L'\\') {
        text.pop_back();
    }
    return text;
}

// What the keys stand for in this process, asked of the system directly; the folders
// without their trailing backslashes, as the expansion gives them.
struct system_values {
    std::wstring temp;
    std::wstring program;
    std::wstring home;
    std::wstring cache;
};

inline system_values read_system_values() {
    system_values v;
    wchar_t text[MAX_PATH + 1];
    EXPECT_GT(GetTempPathW(MAX_PATH + 1, text), 0u);
    v.temp = without_trailing_backslashes(text);
    EXPECT_GT(GetModuleFileNameW(nullptr, text, MAX_PATH + 1), 0u);
    v.program = text;
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, text), S_OK);
    v.home = without_trailing_backslashes(text);
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, text), S_OK);
    v.cache = without_trailing_backslashes(text);
    return v;
}
