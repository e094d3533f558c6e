// Folder creation: the exact CreateDirectoryW calls, the memo, the climb over missing
// folders up to the target and the checked folders below it, watched through this
// program's own import of CreateDirectoryW; what stands in a folder's place.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wctype.h>

#include <string>
#include <vector>

#include "base/wide_text.h"
#include "pathspec/path_spec.h"
#include "payload/directories.h"
#include "tests/support/files.h"
#include "tests/support/run_process.h"
#include "tests/unpack/support.h"

namespace {

std::vector<std::wstring> calls;
decltype(&CreateDirectoryW) real_create_directory;

BOOL WINAPI recording_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
    calls.push_back(path);
    return real_create_directory(path, attributes);
}

// Records every CreateDirectoryW call while it lives.
struct watch_directories {
    import_swap<decltype(&CreateDirectoryW)> swap{&__imp_CreateDirectoryW, recording_create_directory};
    watch_directories() {
        real_create_directory = swap.original();
        calls.clear();
    }
};

std::string shown(const std::vector<std::wstring>& list) {
    std::string text;
    for (const std::wstring& item : list) {
        text += narrow(item) + "\n";
    }
    return text;
}

bool is_folder(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// What create_parent_directories makes of a file path below `target`.
folder_failure parents_of(const std::wstring& target, const std::wstring& relative) {
    return create_parent_directories((target + L"\\" + relative).c_str(), target.size());
}

std::string shown(const folder_failure& failure, const std::wstring& path) {
    return "code " + std::to_string(failure.code) + (failure.link ? ", a link" : "") +
           (failure.code != 0 || failure.link ? " at " + narrow(path.substr(0, failure.folder_units)) : "");
}

TEST(Directories, TargetClimbsUpThenFoldersBelowItAreMadeOutermostFirst) {
    // T exists but is not known yet; u and v, up to the target, and a and b below it are missing.
    std::wstring base = fresh_folder(L"unpack_work", L"dirs_climb") + L"\\T";
    ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
    std::wstring target = base + L"\\u\\v";
    watch_directories watch;
    EXPECT_EQ(shown(parents_of(target, L"a\\b\\f"), L""), "code 0");
    EXPECT_EQ(shown(calls),
              shown({target, base + L"\\u", target, target + L"\\a", target + L"\\a\\b"}));
    EXPECT_TRUE(is_folder(target + L"\\a\\b"));

    // The folders the last file's folder shares cost no call; a new one beside them costs one,
    // and a file in the target none.
    calls.clear();
    EXPECT_EQ(parents_of(target, L"a\\b\\g").code, 0u);
    EXPECT_EQ(parents_of(target, L"a\\c\\f").code, 0u);
    EXPECT_EQ(parents_of(target, L"a/c/g").code, 0u);
    EXPECT_EQ(parents_of(target, L"f").code, 0u);
    EXPECT_EQ(shown(calls), shown({target + L"\\a\\c"}));
}

DWORD WINAPI create_parents_of(void* path) {
    const wchar_t* file_path = static_cast<const wchar_t*>(path);
    return create_parent_directories(file_path, wcslen(file_path) - 2).code == 0 ? 1 : 0;
}

// On a thread whose 256 KiB stack a climb holding an 8 KiB path copy per level would
// overflow long before the top.
TEST(Directories, DeepChainIsClimbedWithoutRecursion) {
    std::wstring base = fresh_folder(L"unpack_work", L"dirs_deep");
    const int levels = 100;
    std::vector<std::wstring> folders;  // outermost first
    std::wstring path = base;
    for (int i = 0; i < levels; ++i) {
        path += L"\\d";
        folders.push_back(path);
    }
    std::wstring file_path = path + L"\\f";
    watch_directories watch;
    HANDLE thread = CreateThread(nullptr, 256 * 1024, create_parents_of, const_cast<wchar_t*>(file_path.c_str()),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD result = 0;
    GetExitCodeThread(thread, &result);
    CloseHandle(thread);
    EXPECT_EQ(result, 1u);
    // Up from the innermost until the outermost can be made, then down again.
    std::vector<std::wstring> expected(folders.rbegin(), folders.rend());
    expected.insert(expected.end(), folders.begin() + 1, folders.end());
    EXPECT_EQ(calls.size(), expected.size());
    EXPECT_TRUE(calls == expected);
    EXPECT_TRUE(is_folder(path));
}

TEST(Directories, WhatStandsInAFoldersPlace) {
    std::wstring base = fresh_folder(L"unpack_work", L"dirs_in_the_way");
    std::wstring outside = base + L"\\outside";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    std::wstring target = base + L"\\T";
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    write_file(target + L"\\file", "x");
    write_file(base + L"\\plain", "x");
    ASSERT_TRUE(make_folder_link(target + L"\\link", outside));
    ASSERT_TRUE(make_folder_link(base + L"\\via", target));
    struct {
        const char* what;
        std::wstring target;
        const wchar_t* relative;
        std::string expected;
    } cases[] = {
        // The system's error for the folder that could not be made, and its path.
        {"a file where a folder below the target goes", target, L"file\\sub\\f",
         "code 183 at " + narrow(target + L"\\file")},
        {"a file that is the target itself", base + L"\\plain", L"f", "code 183 at " + narrow(base + L"\\plain")},
        // Nothing is made through a link below the target.
        {"a link where a folder goes", target, L"link\\sub\\f", "code 0, a link at " + narrow(target + L"\\link")},
        // The target itself is taken as it is, whatever leads to it.
        {"a link above the target", base + L"\\via", L"a\\f", "code 0"},
        // Nothing to create: a file in the target, or a bare name with no target.
        {"a file in the target", target, L"f", "code 0"},
    };
    for (const auto& c : cases) {
        forget_known_directories();
        EXPECT_EQ(shown(parents_of(c.target, c.relative), c.target + L"\\" + c.relative), c.expected) << c.what;
    }
    EXPECT_FALSE(is_folder(target + L"\\file\\sub"));
    EXPECT_FALSE(is_folder(outside + L"\\sub"));
    EXPECT_TRUE(is_folder(target + L"\\a"));
    {
        watch_directories watch;
        EXPECT_EQ(create_parent_directories(L"name.txt", 0).code, 0u);
        EXPECT_EQ(create_parent_directories(L"\\name.txt", 0).code, 0u);
        EXPECT_TRUE(calls.empty()) << shown(calls);
    }
    remove_tree(base + L"\\via");
    remove_tree(target + L"\\link");
}

TEST(Directories, ALinkIsAReparsePointThatStandsForAnotherEntry) {
    std::wstring base = fresh_folder(L"unpack_work", L"dirs_is_link");
    ASSERT_TRUE(CreateDirectoryW((base + L"\\real").c_str(), nullptr));
    write_file(base + L"\\file", "x");
    ASSERT_TRUE(make_folder_link(base + L"\\link", base + L"\\real"));
    for (const wchar_t* name : {L"real", L"file", L"link"}) {
        std::wstring path = base + L"\\" + name;
        EXPECT_EQ(is_link(path.c_str(), GetFileAttributesW(path.c_str())), wcscmp(name, L"link") == 0) << narrow(name);
    }
    // Attributes without the reparse point flag need no look at the entry.
    EXPECT_FALSE(is_link(L"Z:\\no\\such\\entry", FILE_ATTRIBUTE_DIRECTORY));
    remove_tree(base + L"\\link");
}

TEST(Directories, MemoComparesExactlyAndSkipsBareDrives) {
    std::wstring base = fresh_folder(L"unpack_work", L"dirs_memo");
    wchar_t home[path_capacity];
    ASSERT_TRUE(expand_path_spec(home, L"{HOME}", path_capacity));
    std::wstring upper = base;
    for (wchar_t& unit : upper) {
        unit = static_cast<wchar_t>(towupper(unit));
    }
    write_file(base + L"\\file", "x");
    watch_directories watch;
    EXPECT_EQ(ensure_directory(home), 0u);  // the seed: no call
    EXPECT_EQ(ensure_directory(L"C:"), 0u);
    EXPECT_EQ(ensure_directory(L"C:"), 0u);
    EXPECT_EQ(ensure_directory(L"C:\\"), 0u);
    EXPECT_EQ(ensure_directory(base.c_str()), 0u);
    EXPECT_EQ(ensure_directory(base.c_str()), 0u);
    EXPECT_EQ(ensure_directory(upper.c_str()), 0u);  // another spelling is another entry
    EXPECT_EQ(ensure_directory(upper.c_str()), 0u);
    // A file of the folder's name is no folder, and is never remembered as one.
    EXPECT_EQ(ensure_directory((base + L"\\file").c_str()), static_cast<uint32_t>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(ensure_directory((base + L"\\file").c_str()), static_cast<uint32_t>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(shown(calls), shown({L"C:\\", base, upper, base + L"\\file", base + L"\\file"}));
}

// Run in a child process of its own, where the memo starts empty.
TEST(DirectoriesDeathTest, FullMemoStillCreatesButForgets) {
    std::wstring base = fresh_folder(L"unpack_work", L"dirs_full");
    EXPECT_EXIT(
        {
            watch_directories watch;
            // The profile folder takes the first of the 1024 entries.
            for (int i = 0; i < 1023; ++i) {
                if (ensure_directory((base + L"\\k" + std::to_wstring(i)).c_str()) != 0) {
                    exit(10);
                }
            }
            std::wstring late = base + L"\\late";
            bool created = ensure_directory(late.c_str()) == 0 && ensure_directory(late.c_str()) == 0;
            bool remembered = ensure_directory((base + L"\\k1022").c_str()) == 0;
            // One call per folder, two for the one that no longer fits.
            exit(created && remembered && calls.size() == 1025 && calls[1023] == late && calls[1024] == late ? 0 : 11);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_TRUE(is_folder(base + L"\\late"));
}

TEST(DirectoriesDeathTest, PathThatDoesNotFitIsTheAbnormalStop) {
    std::wstring fits(path_capacity - 1, L'x');
    std::wstring too_long(path_capacity, L'x');
    EXPECT_EQ(create_parent_directories(fits.c_str(), 0).code, 0u);
    EXPECT_EXIT(create_parent_directories(too_long.c_str(), 0), testing::ExitedWithCode(3), "^$");
}

}  // namespace
