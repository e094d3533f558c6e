// Folder creation: the exact CreateDirectoryW calls, the memo, and the climb over missing
// folders, watched through this program's own import of CreateDirectoryW.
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

TEST(Directories, ClimbTriesUpwardsThenCreatesOutermostFirst) {
    // T exists but is not known yet; a and b are missing.
    std::wstring base = fresh_folder(L"unpack_work", L"dirs_climb") + L"\\T";
    ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
    watch_directories watch;
    EXPECT_TRUE(create_parent_directories((base + L"\\a\\b\\f").c_str()));
    EXPECT_EQ(shown(calls), shown({base + L"\\a\\b", base + L"\\a", base + L"\\a\\b"}));
    EXPECT_TRUE(is_folder(base + L"\\a\\b"));

    // Known folders cost no call; a new sibling costs one.
    calls.clear();
    EXPECT_TRUE(create_parent_directories((base + L"\\a\\b\\g").c_str()));
    EXPECT_TRUE(create_parent_directories((base + L"\\a\\c\\f").c_str()));
    EXPECT_EQ(shown(calls), shown({base + L"\\a\\c"}));
}

DWORD WINAPI create_parents_of(void* path) {
    return create_parent_directories(static_cast<const wchar_t*>(path)) ? 1 : 0;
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

TEST(Directories, FailuresAndPathsWithoutFolders) {
    std::wstring base = fresh_folder(L"unpack_work", L"dirs_fail");
    write_file(base + L"\\file", "x");
    watch_directories watch;
    // A file where a folder is needed counts as existing; the folder below it cannot be made.
    EXPECT_TRUE(ensure_directory((base + L"\\file").c_str()));
    EXPECT_FALSE(create_parent_directories((base + L"\\file\\sub\\f").c_str()));
    EXPECT_EQ(shown(calls), shown({base + L"\\file", base + L"\\file\\sub", base + L"\\file\\sub"}));
    EXPECT_FALSE(is_folder(base + L"\\file\\sub"));

    // Nothing to create: a bare name, or a backslash only in the first place.
    calls.clear();
    EXPECT_TRUE(create_parent_directories(L"name.txt"));
    EXPECT_TRUE(create_parent_directories(L"\\name.txt"));
    EXPECT_TRUE(calls.empty()) << shown(calls);
}

TEST(Directories, MemoComparesExactlyAndSkipsBareDrives) {
    std::wstring base = fresh_folder(L"unpack_work", L"dirs_memo");
    wchar_t home[path_capacity];
    ASSERT_TRUE(expand_path_spec(home, L"{HOME}", path_capacity));
    std::wstring upper = base;
    for (wchar_t& unit : upper) {
        unit = static_cast<wchar_t>(towupper(unit));
    }
    watch_directories watch;
    EXPECT_TRUE(ensure_directory(home));  // the seed: no call
    EXPECT_TRUE(ensure_directory(L"C:"));
    EXPECT_TRUE(ensure_directory(L"C:"));
    EXPECT_TRUE(ensure_directory(L"C:\\"));
    EXPECT_TRUE(ensure_directory(base.c_str()));
    EXPECT_TRUE(ensure_directory(base.c_str()));
    EXPECT_TRUE(ensure_directory(upper.c_str()));  // another spelling is another entry
    EXPECT_TRUE(ensure_directory(upper.c_str()));
    EXPECT_EQ(shown(calls), shown({L"C:\\", base, upper}));
}

// Run in a child process of its own, where the memo starts empty.
TEST(DirectoriesDeathTest, FullMemoStillCreatesButForgets) {
    std::wstring base = fresh_folder(L"unpack_work", L"dirs_full");
    EXPECT_EXIT(
        {
            watch_directories watch;
            // The profile folder takes the first of the 1024 entries.
            for (int i = 0; i < 1023; ++i) {
                if (!ensure_directory((base + L"\\k" + std::to_wstring(i)).c_str())) {
                    exit(10);
                }
            }
            std::wstring late = base + L"\\late";
            bool created = ensure_directory(late.c_str()) && ensure_directory(late.c_str());
            bool remembered = ensure_directory((base + L"\\k1022").c_str());
            // One call per folder, two for the one that no longer fits.
            exit(created && remembered && calls.size() == 1025 && calls[1023] == late && calls[1024] == late ? 0 : 11);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_TRUE(is_folder(base + L"\\late"));
}

TEST(DirectoriesDeathTest, PathThatDoesNotFitIsTheAbnormalStop) {
    std::wstring fits(path_capacity - 1, L'x');
    std::wstring too_long(path_capacity, L'x');
    EXPECT_TRUE(create_parent_directories(fits.c_str()));
    EXPECT_EXIT(create_parent_directories(too_long.c_str()), testing::ExitedWithCode(3), "^$");
}

}  // namespace
