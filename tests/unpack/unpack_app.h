// The application that unpack_app.exe carries (tests/unpack/CMakeLists.txt), for the tests
// that start it, in-process or as a process.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "tests/support/files.h"
#include "tests/unpack/support.h"
#include "unpack_targets.h"

// Its files, the main executable first.
inline const wchar_t* const unpack_app_files[] = {L"probe.exe",       L"readme.txt",
                                                   L"data\\one.bin",   L"data\\empty.txt",
                                                   L"data\\deep\\er\\two.bin", L"data\\deep\\er\\three.bin"};

// Every file of the application stands below `target` with its packed content.
inline void expect_unpacked(const std::wstring& target) {
    for (const wchar_t* name : unpack_app_files) {
        bool exists = false;
        std::string content = read_file(target + L"\\" + name, &exists);
        EXPECT_TRUE(exists && content == read_file(std::wstring(UNPACK_APP_DIR) + L"\\" + name)) << narrow(name);
    }
}
