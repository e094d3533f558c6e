// Eight launchers of the reference-sized application started together on one target, as
// when a user double-clicks again while the first start is still unpacking. Every
// child checks all of its files at the moment it runs (verify_app), so a child started
// while another launcher is still writing a file fails its launcher.
#include <gtest/gtest.h>

#include "tests/reliability/reliability_support.h"

namespace {

constexpr int launchers_per_round = 8;

struct round_case {
    const char* name;
    // Done in the work folder before the launchers start; nothing: an empty target.
    void (*prepare)(const std::wstring& work, const std::vector<app_file>& files);
    // 0: all let go together. Otherwise one launcher every this many milliseconds, each
    // arriving while the earlier ones are still unpacking (about 1.5 s here).
    DWORD stagger_ms;
};

void leave_empty(const std::wstring&, const std::vector<app_file>&) {}

// A complete earlier unpack whose last three files (the largest of the application) were
// cut short: the launchers reach them together after skipping everything else, must agree
// on one repair, and no child may see a file while it is rewritten.
void cut_last_files(const std::wstring& work, const std::vector<app_file>& files) {
    ASSERT_EQ(run_launcher(L"reliability_reference", work).exit_code, 0u);
    for (size_t i = files.size() - 3; i < files.size(); ++i) {
        write_file(work + L"\\app\\" + files[i].relative, "cut short");
    }
}

// In the rounds one after another, the later launchers check the files without the lock
// while the first one writes them: each must find a file being written differing, wait for
// the lock and start its child only on complete files.
const round_case rounds[] = {
    {"first start, all at once", leave_empty, 0},
    {"first start, one after another", leave_empty, 30},
    {"repair of the last files, all at once", cut_last_files, 0},
    {"repair of the last files, one after another", cut_last_files, 30},
};

TEST(ConcurrentStarts, EveryChildFindsItsApplicationComplete) {
    const std::vector<app_file> files = app_files(L"reference");
    ASSERT_GT(files.size(), 60u) << "the reference application was not assembled";
    for (const round_case& round : rounds) {
        SCOPED_TRACE(round.name);
        std::wstring work = fresh_folder(L"reliability-work", L"concurrent");
        std::wstring target = work + L"\\app";
        ASSERT_NO_FATAL_FAILURE(round.prepare(work, files));

        // Let go together: created suspended, resumed one right after another.
        std::vector<started_launcher> launchers;
        for (int i = 0; i < launchers_per_round; ++i) {
            launchers.push_back(start_launcher(L"reliability_reference", work, work + L"\\launcher" + std::to_wstring(i),
                                               round.stagger_ms == 0));
            ASSERT_NE(launchers.back().process, nullptr) << "launcher " << i << " did not start";
            Sleep(round.stagger_ms);
        }
        for (started_launcher& launcher : launchers) {
            if (round.stagger_ms == 0) {
                (void)ResumeThread(launcher.thread);
            }
        }
        for (int i = 0; i < launchers_per_round; ++i) {
            process_result result = finish_launcher(launchers[i], 300000);
            EXPECT_FALSE(result.timed_out) << "launcher " << i;
            EXPECT_EQ(result.exit_code, 0u) << "launcher " << i;
            // verify_app names every file it found incomplete or could not open.
            EXPECT_EQ(result.out, verified_line(files.size() - 1, target)) << "launcher " << i;
            // A start that waited long for another's unpack says so, and nothing else.
            EXPECT_TRUE(result.err.empty() || result.err == lock_wait_line) << "launcher " << i << ": " << result.err;
        }
        EXPECT_EQ(compare_with_app(target, files), "");
    }
}

}  // namespace
