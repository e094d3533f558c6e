// Target directories in awkward forms, each built into its launcher's path spec: forward
// slashes, "." and ".." components, names outside ASCII, and lengths at the limit.
#include <gtest/gtest.h>

#include "reliability_paths.h"
#include "tests/reliability/reliability_support.h"

namespace {

std::wstring under_paths(const wchar_t* relative) { return widen(RELIABILITY_PATHS) + L"\\" + relative; }

std::wstring parent_of(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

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
};

TEST(TargetPaths, FilesLandInTheNormalisedTarget) {
    const std::wstring long_target = widen(RELIABILITY_LONG_TARGET);
    const std::wstring over_target = widen(RELIABILITY_OVER_TARGET);
    const path_case cases[] = {
        {"forward slashes", L"paths_slashes", under_paths(L"slashes\\app"), under_paths(L"slashes"), L"small", 0, "",
         L""},
        {"dot and dot-dot components", L"paths_dots", under_paths(L"dots\\kept\\app"), under_paths(L"dots"), L"small",
         0, "", under_paths(L"dots\\skipped")},
        {"names outside ASCII, in the target and in the application", L"paths_unicode",
         widen(RELIABILITY_UNICODE_TARGET), parent_of(widen(RELIABILITY_UNICODE_TARGET)), L"unicode", 0, "", L""},
        // Every file is written, but Wine starts no image from a path over 1024 units (nor
        // does Windows from one over MAX_PATH), so the launch fails with the system's error.
        // Which error Wine gives varies from start to start (2, 3 or 123 seen), so only the
        // line's beginning is compared.
        {"longest target path near the limit", L"paths_long", long_target, under_paths(L"long"), L"small", 2,
         "Error, couldn't launch child ([Error ", L""},
        // The main executable's path needs 4096 units: named before anything is written.
        {"target path one unit over the limit", L"paths_over", over_target, under_paths(L"over"), L"small", 2,
         "Error, target path '" + narrow(over_target) + "\\verify_app.exe' is too long.\n", under_paths(L"over"),
         false},
    };
    // The long target leaves room for data\deep\er\version.dll, 24 units, and no more
    // than Wine can open; a shorter path would prove little.
    ASSERT_GT(long_target.size() + 1 + 24, 3900u);
    ASSERT_EQ(over_target.size() + 1 + wcslen(L"verify_app.exe"), 4096u);

    for (const path_case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_tree(c.own_folder);
        process_result result = run_launcher(c.launcher, test_binary_directory());
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, c.status);
        if (c.status == 2 && c.written) {
            EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
            EXPECT_EQ(result.err.back(), '\n') << result.err;
        } else {
            EXPECT_EQ(result.err, c.err);
        }
        if (!c.absent.empty()) {
            EXPECT_FALSE(path_exists(c.absent)) << narrow(c.absent);
        }
        if (!c.written) {
            EXPECT_EQ(result.out, "");
            continue;
        }
        std::vector<app_file> files = app_files(c.app);
        ASSERT_FALSE(files.empty());
        EXPECT_EQ(result.out, c.status == 0 ? verified_line(files.size() - 1, c.target) : "");
        EXPECT_EQ(compare_with_app(c.target, files), "");
    }
}

}  // namespace
