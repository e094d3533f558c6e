// The unpack lock across sessions: a launcher of another session (or machine) holds the
// target's lock file, not this session's named lock. Another process holds the file here as
// such a launcher does, opened and shared with no one.
#include <gtest/gtest.h>

#include "launcher/unpack_lock.h"
#include "tests/reliability/reliability_support.h"

namespace {

HANDLE hold_lock_file(const std::wstring& target) {
    return CreateFileW((target + L"\\" LOCK_FILE_NAME).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// True when someone has the lock file open at this moment.
bool lock_file_held(const std::wstring& target) {
    HANDLE file = hold_lock_file(target);
    if (file == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_SHARING_VIOLATION;
    }
    (void)CloseHandle(file);
    return false;
}

TEST(UnpackLock, ALauncherWaitsForAnotherSessionsUnpackThenUnpacks) {
    std::vector<app_file> files = app_files(L"reference");
    std::wstring work = fresh_folder(L"reliability-work", L"lock-held");
    std::wstring target = work + L"\\app";
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    HANDLE held = hold_lock_file(target);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    started_launcher launcher = start_launcher(L"reliability_reference", work, work + L"\\waiting", false);
    ASSERT_NE(launcher.process, nullptr);
    // However long the other unpack takes, this launcher writes nothing meanwhile; after
    // about 3 s it says once that it waits, and waits on.
    EXPECT_EQ(WaitForSingleObject(launcher.process, 3000), static_cast<DWORD>(WAIT_TIMEOUT)) << "it did not wait";
    std::string said;
    for (int waited = 0; waited < 30000 && said != lock_wait_line; waited += 50) {
        Sleep(50);
        (void)read_whole_file(launcher.err_path, said);
    }
    EXPECT_EQ(said, lock_wait_line);
    EXPECT_EQ(WaitForSingleObject(launcher.process, 500), static_cast<DWORD>(WAIT_TIMEOUT)) << "it stopped waiting";
    for (const app_file& file : files) {
        EXPECT_FALSE(path_exists(target + L"\\" + file.relative)) << narrow(file.relative) << " written meanwhile";
    }
    (void)CloseHandle(held);
    expect_verified_run(finish_launcher(launcher, 120000), target, files, lock_wait_line);
}

TEST(UnpackLock, ALauncherKilledWhileHoldingTheLockBlocksNoLaterStart) {
    std::vector<app_file> files = app_files(L"reference");
    std::wstring work = fresh_folder(L"reliability-work", L"lock-killed");
    std::wstring target = work + L"\\app";
    bool killed = false;
    // The launcher holds the lock only while it unpacks: a busy machine may need more tries.
    for (int attempt = 0; attempt < 10 && !killed; ++attempt) {
        remove_tree(target);
        started_launcher launcher = start_launcher(L"reliability_reference", work, work + L"\\killed", false);
        ASSERT_NE(launcher.process, nullptr);
        while (WaitForSingleObject(launcher.process, 1) == WAIT_TIMEOUT) {
            if (lock_file_held(target)) {
                killed = TerminateProcess(launcher.process, 0xDEAD) != FALSE;
                break;
            }
        }
        process_result result = finish_launcher(launcher, 60000);
        killed = killed && result.exit_code == 0xDEAD;
    }
    ASSERT_TRUE(killed) << "the launcher was never caught holding the lock";
    EXPECT_FALSE(lock_file_held(target));
    expect_verified_run(run_launcher(L"reliability_reference", work, 60000), target, files);
}

}  // namespace
