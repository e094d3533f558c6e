// Target directories in awkward forms, each built into its launcher's path spec: forward
// slashes, "." and ".." components, names outside ASCII, lengths at the limit, and main
// executables whose path is longer than the system starts.
#include <gtest/gtest.h>

#include "reliability_paths.h"
#include "tests/reliability/reliability_support.h"

namespace {

std::wstring under_paths(const wchar_t* relative) { return widen(RELIABILITY_PATHS) + L"\\" + relative; }

std::wstring parent_of(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

// The short (8.3) form of an existing path, without the \\?\ form it is asked in.
std::wstring short_form(const std::wstring& path) {
    std::wstring asked = path.rfind(L"\\\\?\\", 0) == 0 ? path : L"\\\\?\\" + path;
    std::vector<wchar_t> buffer(32768);
    DWORD length = GetShortPathNameW(asked.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    std::wstring result(buffer.data(), length);
    return result.rfind(L"\\\\?\\", 0) == 0 ? result.substr(4) : result;
}

struct path_case {
    const char* name;
    const wchar_t* launcher;
    std::wstring target;      // where the files must land
    std::wstring own_folder;  // removed before the run
    const wchar_t* app;
    uint32_t status;
    std::string err;          // standard error; of a failed launch, its beginning
    std::wstring absent;      // must not exist afterwards, when given
    bool written = true;      // the application lands in the target
    bool started_short = false;  // the application is started by its short (8.3) path
};

TEST(TargetPaths, FilesLandInTheNormalisedTarget) {
    const std::wstring long_target = widen(RELIABILITY_LONG_TARGET);
    const std::wstring over_target = widen(RELIABILITY_OVER_TARGET);
    const std::wstring deep_target = widen(RELIABILITY_DEEP_TARGET);
    const path_case cases[] = {
        {"forward slashes", L"paths_slashes", under_paths(L"slashes\\app"), under_paths(L"slashes"), L"small", 0, "",
         L""},
        {"dot and dot-dot components", L"paths_dots", under_paths(L"dots\\kept\\app"), under_paths(L"dots"), L"small",
         0, "", under_paths(L"dots\\skipped")},
        {"names outside ASCII, in the target and in the application", L"paths_unicode",
         widen(RELIABILITY_UNICODE_TARGET), parent_of(widen(RELIABILITY_UNICODE_TARGET)), L"unicode", 0, "", L""},
        // Every file is written through the \\?\ form. Neither Windows nor Wine starts an
        // image from a path of MAX_PATH units or more (Wine crashes on one over about 1,100),
        // so the application is started by its short form, which fits.
        {"longest target path near the limit", L"paths_long", long_target, under_paths(L"long"), L"small", 0, "",
         L"", true, true},
        // 8.3 names all the way: no form of the main executable's path fits, and the launcher
        // says so instead of asking the system to start it. Its files are all written.
        {"main executable's path too long to start", L"paths_deep", deep_target, under_paths(L"deep"), L"small", 2,
         "Error, couldn't launch child: its path '" + narrow(deep_target) + "\\verify_app.exe' is too long to start.\n",
         L""},
        // The main executable's path needs 4096 units: named before anything is written.
        {"target path one unit over the limit", L"paths_over", over_target, under_paths(L"over"), L"small", 2,
         "Error, target path '" + narrow(over_target) + "\\verify_app.exe' is too long.\n", under_paths(L"over"),
         false},
    };
    // The long target leaves room for data\deep\er\version.dll, 24 units, and no more
    // than Wine can open; a shorter path would prove little.
    ASSERT_GT(long_target.size() + 1 + 24, 3900u);
    ASSERT_EQ(over_target.size() + 1 + wcslen(L"verify_app.exe"), 4096u);
    ASSERT_GT(deep_target.size(), size_t{MAX_PATH});

    for (const path_case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_tree(c.own_folder);
        process_result result = run_launcher(c.launcher, test_binary_directory());
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, c.status);
        EXPECT_EQ(result.err, c.err);
        if (!c.absent.empty()) {
            EXPECT_FALSE(path_exists(c.absent)) << narrow(c.absent);
        }
        if (!c.written) {
            EXPECT_EQ(result.out, "");
            continue;
        }
        std::vector<app_file> files = app_files(c.app);
        ASSERT_FALSE(files.empty());
        std::wstring started_in = c.started_short ? short_form(c.target) : c.target;
        EXPECT_EQ(result.out, c.status == 0 ? verified_line(files.size() - 1, started_in) : "");
        EXPECT_EQ(compare_with_app(c.target, files), "");

        // Started again, the launcher checks each file where it is and writes none.
        age_files(c.target);
        std::map<std::wstring, tree_entry> before = snapshot(c.target);
        process_result again = run_launcher(c.launcher, test_binary_directory());
        EXPECT_EQ(again.exit_code, c.status);
        EXPECT_EQ(again.out, result.out);
        EXPECT_EQ(again.err, result.err);
        // The launcher's record of what it found is its own, and no file of the application.
        std::map<std::wstring, tree_entry> after = snapshot(c.target);
        before.erase(L".paxolt-files");
        after.erase(L".paxolt-files");
        EXPECT_TRUE(after == before) << "a file was written again";
    }
}

}  // namespace
