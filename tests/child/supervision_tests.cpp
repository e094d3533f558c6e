// The child's launch and supervision inside the test process: run_child with the probe
// as the main executable, and the console control handler called directly with a real
// child in the handle slot. Ctrl+C and Ctrl+Break in a real terminal: ctrl_c_in_terminal.sh.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "child/run_child.h"
#include "tests/support/environment.h"
#include "tests/support/run_process.h"

namespace {

constexpr uint32_t probe_exit_code = 7;

std::wstring probe_path() { return test_binary_directory() + L"\\probe.exe"; }

std::wstring temp_path(const std::wstring& name) {
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    return std::wstring(folder, length) + name;
}

using variables = std::vector<std::pair<std::wstring, std::wstring>>;

// The probe, told to sleep and then exit with probe_exit_code; its report goes to a file.
scoped_environment probe_settings(DWORD sleep_ms) {
    return scoped_environment(variables{{L"PROBE_SLEEP_MS", std::to_wstring(sleep_ms)},
                               {L"PROBE_EXIT_CODE", std::to_wstring(probe_exit_code)},
                               {L"PROBE_OUTPUT", temp_path(L"paxolt-supervision-probe.txt")}});
}

HANDLE start_probe(DWORD sleep_ms) {
    scoped_environment settings = probe_settings(sleep_ms);
    std::wstring command_line = quote_argument(probe_path());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(probe_path().c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        ADD_FAILURE() << "the probe did not start: " << GetLastError();
        return nullptr;
    }
    CloseHandle(info.hThread);
    return info.hProcess;
}

// Puts a copy of the child's handle into the slot, as run_child does; the test keeps its own.
HANDLE hand_to_slot(HANDLE child) {
    HANDLE copy = nullptr;
    EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), child, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    child_process_handle.store(copy);
    return copy;
}

bool is_open(HANDLE handle) {
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != FALSE;
}

uint32_t exit_code_of(HANDLE process) {
    DWORD code = 0xDEADu;
    EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
    GetExitCodeProcess(process, &code);
    return code;
}

void end_and_close(HANDLE process) {
    TerminateProcess(process, 0);
    WaitForSingleObject(process, 30000);
    CloseHandle(process);
}

// Ctrl+C and Ctrl+Break are the application's own.
const DWORD applications_events[] = {CTRL_C_EVENT, CTRL_BREAK_EVENT};

// Before any child, every event gets the system's default handling: Ctrl+C during an unpack
// ends the launcher, as it ends any program.
TEST(ConsoleControlHandler, EventsBeforeAnyChildDoNothing) {
    child_started.store(false);
    ASSERT_EQ(child_process_handle.load(), nullptr);
    for (DWORD event : {0ul, 1ul, 2ul, 3ul, 5ul, 6ul, 99ul}) {
        EXPECT_EQ(console_control_handler(event), FALSE) << event;
        EXPECT_EQ(child_process_handle.load(), nullptr) << event;
    }
}

// Once a child runs, Ctrl+C and Ctrl+Break are handled (TRUE: the launcher is not ended)
// at once, and neither the child nor the slot is touched.
TEST(ConsoleControlHandler, CtrlCAndCtrlBreakLeaveARunningChildAlone) {
    HANDLE child = start_probe(60000);
    ASSERT_NE(child, nullptr);
    child_started.store(true);
    HANDLE copy = hand_to_slot(child);
    for (DWORD event : applications_events) {
        ULONGLONG start = GetTickCount64();
        EXPECT_EQ(console_control_handler(event), TRUE) << event;
        EXPECT_LT(GetTickCount64() - start, 1000u) << event;
        EXPECT_EQ(child_process_handle.load(), copy) << event;
        EXPECT_TRUE(is_open(copy)) << event;
    }
    EXPECT_EQ(WaitForSingleObject(child, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(child_process_handle.exchange(nullptr));
    end_and_close(child);
}

// Log-off and shut-down never reach a process that has loaded user32; were they sent,
// they would get the system's default handling, as every other code does.
TEST(ConsoleControlHandler, OtherCodesLeaveTheChildAndTheSlotAlone) {
    HANDLE child = start_probe(60000);
    ASSERT_NE(child, nullptr);
    HANDLE copy = hand_to_slot(child);
    for (DWORD event : {3ul, 4ul, 5ul, 6ul, 7ul, 0x100ul, 0xFFFFFFFFul}) {
        EXPECT_EQ(console_control_handler(event), FALSE) << event;
        EXPECT_EQ(child_process_handle.load(), copy) << event;
        EXPECT_TRUE(is_open(copy)) << event;
    }
    EXPECT_EQ(WaitForSingleObject(child, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(child_process_handle.exchange(nullptr));
    end_and_close(child);
}

// A closed console: a child that ends within the grace period gives the launcher its code.
TEST(CloseEvent, AChildThatEndsWithinTheGracePeriodGivesItsExitCode) {
    HANDLE child = start_probe(1000);
    ASSERT_NE(child, nullptr);
    HANDLE copy = hand_to_slot(child);
    EXPECT_EQ(close_event_exit_code(), probe_exit_code);
    EXPECT_FALSE(is_open(copy));
    EXPECT_EQ(child_process_handle.load(), nullptr);
    EXPECT_EQ(exit_code_of(child), probe_exit_code);
    CloseHandle(child);
}

// One that is still running after it (a graphical child, which gets no close event) is left
// running, and the launcher ends as the system ends a program that does not: never with 0.
TEST(CloseEvent, AChildStillRunningAfterTheGracePeriodIsLeftRunning) {
    HANDLE child = start_probe(60000);
    ASSERT_NE(child, nullptr);
    HANDLE copy = hand_to_slot(child);
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(close_event_exit_code(), static_cast<uint32_t>(STATUS_CONTROL_C_EXIT));
    // The child had its grace period (less a tick of timer granularity).
    EXPECT_GE(GetTickCount64() - start, 3900u);
    EXPECT_FALSE(is_open(copy));
    EXPECT_EQ(child_process_handle.load(), nullptr);
    EXPECT_EQ(WaitForSingleObject(child, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the child was ended";
    end_and_close(child);
}

TEST(RunChild, PassesTheExitCodeWholeAndEmptiesTheSlot) {
    scoped_environment settings = probe_settings(0);
    scoped_environment code(variables{{L"PROBE_EXIT_CODE", L"0xC0000005"}});
    child_started.store(false);
    EXPECT_EQ(run_child(probe_path().c_str(), get_launcher_path()), 0xC0000005u);
    EXPECT_EQ(child_process_handle.load(), nullptr);
    EXPECT_TRUE(child_started.load());
    // After the child, a close finds nothing to wait for; Ctrl+C stays the application's.
    EXPECT_EQ(close_event_exit_code(), static_cast<uint32_t>(STATUS_CONTROL_C_EXIT));
    EXPECT_EQ(console_control_handler(CTRL_C_EVENT), TRUE);
}

// run_child in a thread of its own, as the main thread runs it; returns once the child is
// in the slot.
std::thread run_child_in_thread(uint32_t& code) {
    std::thread main_thread([&code] { code = run_child(probe_path().c_str(), get_launcher_path()); });
    for (int i = 0; i < 3000 && child_process_handle.load() == nullptr; ++i) {
        Sleep(10);
    }
    return main_thread;
}

// A close while run_child waits takes the slot, leaves the child alone and gives the code
// it ends with; run_child, still waiting, returns the same code.
TEST(RunChild, ACloseDuringTheWaitGivesTheChildsOwnExitCode) {
    scoped_environment settings = probe_settings(1500);
    uint32_t code = 0xDEADu;
    std::thread main_thread = run_child_in_thread(code);
    ASSERT_NE(child_process_handle.load(), nullptr) << "run_child never put the child into the slot";
    EXPECT_EQ(close_event_exit_code(), probe_exit_code);
    main_thread.join();
    EXPECT_EQ(code, probe_exit_code);
    EXPECT_EQ(child_process_handle.load(), nullptr);
}

// Ctrl+C and Ctrl+Break during the wait: run_child goes on waiting and returns the child's
// own code when it exits by itself.
TEST(RunChild, CtrlCAndCtrlBreakDuringTheWaitKeepTheChildsOwnExitCode) {
    scoped_environment settings = probe_settings(1500);
    uint32_t code = 0xDEADu;
    std::thread main_thread = run_child_in_thread(code);
    ASSERT_NE(child_process_handle.load(), nullptr) << "run_child never put the child into the slot";
    for (DWORD event : applications_events) {
        EXPECT_EQ(console_control_handler(event), TRUE) << event;
    }
    main_thread.join();
    EXPECT_EQ(code, probe_exit_code);
    EXPECT_EQ(child_process_handle.load(), nullptr);
}

TEST(RunChildDeathTest, AnImageThatCannotStartIsTheLaunchError) {
    std::wstring text_file = temp_path(L"paxolt-not-a-program.exe");
    HANDLE file = CreateFileW(text_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, "This is text, not a program.\r\n", 30, &written, nullptr);
    CloseHandle(file);

    struct {
        std::wstring image;
        const char* expected_stderr;
    } cases[] = {
        {text_file, "^Error, couldn't launch child \\(\\[Error 193\\] .*\\S\\)\n$"},
        {temp_path(L"paxolt-missing\\app.exe"), "^Error, couldn't launch child \\(\\[Error 3\\] .*\\S\\)\n$"},
        {L"", "^Error, couldn't launch child \\(\\[Error \\d+\\] .*\\S\\)\n$"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(run_child(c.image.c_str(), get_launcher_path()), testing::ExitedWithCode(2), c.expected_stderr)
            << narrow(c.image);
    }
    DeleteFileW(text_file.c_str());
}

}  // namespace
