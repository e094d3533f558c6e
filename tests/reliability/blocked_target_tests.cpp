// Targets the launcher cannot write to: a file standing where a folder must be, a
// read-only file system, a full one. Each ends with its exact line and status 2 and
// changes nothing it had no business changing.
//
// The file system cases need a mount made on the host side: mounted_target.sh maps one
// as a Wine drive, names it in an environment variable and runs these tests; a run
// without the variable skips them.
#include <gtest/gtest.h>

#include <set>

#include "launcher/unpack_lock.h"
#include "tests/reliability/reliability_support.h"

namespace {

std::wstring drive_from_environment(const wchar_t* variable) {
    wchar_t value[16];
    DWORD length = GetEnvironmentVariableW(variable, value, 16);
    return length > 0 && length < 16 ? std::wstring(value, length) : std::wstring();
}

// The lines, with Wine's texts for the errors.
std::string folder_failure(const std::wstring& path, const char* reason) {
    return "Error, failed to create folder '" + narrow(path) + "'. (" + reason + ")\n";
}

std::string open_failure(const std::wstring& path, const char* reason) {
    return "Error, failed to open '" + narrow(path) + "' for writing. (" + reason + ")\n";
}

// Every path of the small application below `app`, folders included, and the unpack lock's
// file, the launcher's own.
std::set<std::wstring> application_paths(const std::wstring& app) {
    std::set<std::wstring> paths{app, app + L"\\" LOCK_FILE_NAME};
    for (const app_file& file : app_files(L"small")) {
        std::wstring path = app + L"\\" + file.relative;
        for (size_t at = path.find(L'\\', app.size() + 1); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
            paths.insert(path.substr(0, at));
        }
        paths.insert(path);
    }
    return paths;
}

// What was there before is unchanged, and all that is new belongs to the application.
void expect_nothing_else_touched(const std::map<std::wstring, tree_entry>& before,
                                 const std::map<std::wstring, tree_entry>& after, const std::wstring& app) {
    std::set<std::wstring> allowed = application_paths(app);
    for (const auto& [relative, entry] : after) {
        auto earlier = before.find(relative);
        if (earlier != before.end()) {
            EXPECT_TRUE(entry == earlier->second) << narrow(relative) << " changed";
        } else {
            EXPECT_TRUE(allowed.count(relative) != 0) << narrow(relative) << " appeared";
        }
    }
    for (const auto& [relative, entry] : before) {
        EXPECT_TRUE(after.count(relative) != 0) << narrow(relative) << " disappeared";
    }
}

struct blocked_case {
    const char* name;
    const wchar_t* in_the_way;  // a file, relative to the work folder
    const wchar_t* failing;     // the folder that cannot be made
    const wchar_t* work = L"blocked";
};

TEST(BlockedTarget, FileWhereAFolderMustBe) {
    // Neither file is the application's: it is named, with the system's reason, and kept.
    const blocked_case cases[] = {
        {"the target folder itself", L"app", L"app"},
        // data\deep\er\version.dll is the only file below data.
        {"a folder of the application", L"app\\data", L"app\\data"},
        // The message names the path whole, in UTF-8, beyond Latin-1 and beyond the
        // Basic Multilingual Plane.
        {"a work folder named in several scripts", L"app", L"app", L"blocked J\u00fcrgen \u65e5\u672c \U0001F600"},
    };
    for (const blocked_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring work = fresh_folder(L"reliability-work", c.work);
        (void)CreateDirectoryW((work + L"\\app").c_str(), nullptr);
        remove_tree(work + L"\\" + c.in_the_way);
        write_file(work + L"\\" + c.in_the_way, "in the way");
        std::map<std::wstring, tree_entry> before = snapshot(work);

        process_result result = run_launcher(L"reliability_small", work, 60000);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 2u);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, folder_failure(work + L"\\" + c.failing, "[Error 183] File already exists."));
        expect_nothing_else_touched(before, snapshot(work), L"app");
    }
}

// mounted_target.sh read-only mounts the drive with two folders: empty, and full, which
// holds the small application with lib\winmm.dll out of date; then it makes the mount
// read-only.
TEST(ReadOnlyTarget, NothingIsWrittenAndTheFirstFileToWriteIsNamed) {
    std::wstring drive = drive_from_environment(L"RELIABILITY_READ_ONLY_DRIVE");
    if (drive.empty()) {
        GTEST_SKIP() << "run by mounted_target.sh read-only, which mounts the read-only drive";
    }
    // The first thing to write is named: the target folder, or the one file out of date
    // (every other file is up to date and skipped without a write).
    const struct {
        const char* name;
        const wchar_t* work;
        std::string line;
    } cases[] = {
        {"nothing unpacked yet", L"empty", folder_failure(drive + L"\\empty\\app", "[Error 5] Access denied.")},
        {"one file out of date", L"full",
         open_failure(drive + L"\\full\\app\\lib\\winmm.dll", "[Error 5] Access denied.")},
    };
    std::wstring root = drive + L"\\";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::wstring, tree_entry> before = snapshot(drive);
        ASSERT_FALSE(before.empty()) << "the read-only drive is not prepared";
        process_result result = run_launcher(L"reliability_small", root + c.work, 60000);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 2u);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.line);
        EXPECT_TRUE(snapshot(drive) == before);
    }
}

// mounted_target.sh full mounts a small drive; a filler file leaves too little room for
// the small application, and deleting it frees the room again.
TEST(FullTarget, WriteFailureIsReportedAndTheNextStartCompletes) {
    std::wstring drive = drive_from_environment(L"RELIABILITY_FULL_DRIVE");
    if (drive.empty()) {
        GTEST_SKIP() << "run by mounted_target.sh full, which mounts the small drive";
    }
    std::wstring root = drive + L"\\";
    std::wstring filler = root + L"filler";
    ULARGE_INTEGER free_bytes{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(root.c_str(), &free_bytes, nullptr, nullptr));
    // Room for about 2 MB of the application's 6.7 MB.
    ASSERT_GT(free_bytes.QuadPart, 4000000u);
    write_file(filler, std::string(static_cast<size_t>(free_bytes.QuadPart - 2000000), 'f'));

    process_result full = run_launcher(L"reliability_small", root, 60000);
    EXPECT_FALSE(full.timed_out);
    EXPECT_EQ(full.exit_code, 2u);
    EXPECT_EQ(full.out, "");
    // ERROR_DISK_FULL with Wine's English text for it.
    EXPECT_EQ(full.err, "Error, couldn't unpack file to target path. ([Error 112] Disk full.)\n");

    ASSERT_TRUE(DeleteFileW(filler.c_str()));
    std::vector<app_file> files = app_files(L"small");
    expect_verified_run(run_launcher(L"reliability_small", root, 60000), root + L"app", files);
}

}  // namespace
