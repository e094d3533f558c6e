// A launcher ended in the middle of writing a file, as by Task Manager: the file it was
// writing goes with the process (a power cut could still leave it partly written), and the
// next start must repair it (and every other file) and run the application.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/reliability/reliability_support.h"

namespace {

uint64_t file_size(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Starts a launcher on an empty target and terminates it while `victim` is partly
// written. False when the launcher got past the file first.
bool kill_while_writing(const std::wstring& work, const app_file& victim) {
    std::wstring path = work + L"\\app\\" + victim.relative;
    remove_tree(work + L"\\app");
    started_launcher launcher = start_launcher(L"reliability_reference", work, work + L"\\killed", false);
    if (launcher.process == nullptr) {
        return false;
    }
    bool terminated = false;
    while (WaitForSingleObject(launcher.process, 1) == WAIT_TIMEOUT) {
        uint64_t size = file_size(path);
        if (size > 0 && size < victim.size) {
            terminated = TerminateProcess(launcher.process, 0xDEAD) != FALSE;
            break;
        }
    }
    process_result result = finish_launcher(launcher, 60000);
    return terminated && result.exit_code == 0xDEAD && file_size(path) < victim.size;
}

TEST(InterruptedUnpack, NextStartRepairsEveryFileAndRunsTheApplication) {
    std::vector<app_file> files = app_files(L"reference");
    ASSERT_GT(files.size(), 60u) << "the reference application was not assembled";
    // The largest file of each third of the attached data (the manifest lists the files in
    // its order, after manifest.txt itself): large files take long enough to write that
    // the test catches them half done.
    std::vector<app_file> victims;
    size_t listed = files.size() - 1;
    for (size_t part = 0; part < 3; ++part) {
        victims.push_back(*std::max_element(files.begin() + 1 + part * listed / 3,
                                            files.begin() + 1 + (part + 1) * listed / 3,
                                            [](const app_file& a, const app_file& b) { return a.size < b.size; }));
    }
    for (const app_file& victim : victims) {
        SCOPED_TRACE(narrow(victim.relative));
        std::wstring work = fresh_folder(L"reliability-work", L"interrupted");
        bool caught = false;
        // Catching the write half done depends on the scheduler; a busy machine may need more tries.
        for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
            caught = kill_while_writing(work, victim);
        }
        ASSERT_TRUE(caught) << "the launcher was never caught writing the file";
        // A file goes with the handle it is written through until its CRC-32 is right.
        EXPECT_FALSE(path_exists(work + L"\\app\\" + victim.relative)) << "the file cut short was left in place";
        EXPECT_NE(compare_with_app(work + L"\\app", files), "");

        expect_verified_run(run_launcher(L"reliability_reference", work), work + L"\\app", files);
    }
}

}  // namespace
