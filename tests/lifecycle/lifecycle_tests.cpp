// A folder's life under real launchers: two builds of one identity never share a folder, a
// folder in use is never taken away, older versions go once unused and nothing else does,
// an interrupted removal is finished, a file the application holds does not stop a start,
// and an application ends with its launcher only when it was built to.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "launcher/target_folder.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/environment.h"

namespace {

// The product's folder below a test's work folder, as the launchers' specs make it.
std::wstring product_folder(const std::wstring& work) { return work + L"\\versions\\Quorlen, LLC\\Varnok"; }

// The names of the folders in `folder`.
std::set<std::wstring> folders_in(const std::wstring& folder) {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        std::wstring name = found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && name != L"." && name != L"..") {
            names.insert(name);
        }
    } while (FindNextFileW(search, &found));
    (void)FindClose(search);
    return names;
}

// The one folder whose name begins with `version`, or "" when there is not exactly one.
std::wstring folder_of(const std::wstring& work, const std::wstring& version) {
    std::wstring only;
    for (const std::wstring& name : folders_in(product_folder(work))) {
        if (name.rfind(version + L"-", 0) == 0) {
            if (!only.empty()) {
                return L"";
            }
            only = name;
        }
    }
    return only;
}

// A marker as a launcher writes it, for folders the tests make by hand.
void write_marker(const std::wstring& folder, const std::wstring& product, const std::wstring& version) {
    std::wstring text = L"\xFEFFPaxolt folder marker\r\ncompany=Quorlen, LLC\r\nproduct=" + product +
                        L"\r\nversion=" + version + L"\r\nbuild=0badc0de\r\n";
    (void)CreateDirectoryW(folder.c_str(), nullptr);
    write_file(folder + L"\\" FOLDER_MARKER_NAME,
               std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)));
}

void make_folder_with_file(const std::wstring& folder) {
    (void)CreateDirectoryW(folder.c_str(), nullptr);
    (void)CreateDirectoryW((folder + L"\\sub").c_str(), nullptr);
    write_file(folder + L"\\sub\\file.txt", "kept or not");
}

// A launcher that runs in the background; its probe writes its report to a file.
struct running_launcher {
    started_launcher launcher;
    std::wstring report_path;
};

running_launcher start_in_background(const std::wstring& name, const std::wstring& work, const std::wstring& tag,
                                     const std::vector<std::pair<std::wstring, std::wstring>>& environment) {
    running_launcher running;
    running.report_path = work + L"\\" + tag + L".report";
    (void)DeleteFileW(running.report_path.c_str());  // an earlier start's would be read as this one's
    std::vector<std::pair<std::wstring, std::wstring>> changes = environment;
    changes.push_back({L"PROBE_OUTPUT", running.report_path});
    scoped_environment scope(changes);
    running.launcher = start_launcher(name, work, work + L"\\" + tag, false);
    return running;
}

// The probe's report once it has written it (it does before it waits), or "".
std::string wait_for_report(const running_launcher& running) {
    for (int waited = 0; waited < 60000; waited += 50) {
        std::string report;
        if (read_whole_file(running.report_path, report) && report.find("pid=") != std::string::npos &&
            report.back() == '\n') {
            return report;
        }
        Sleep(50);
    }
    return "";
}

// The number after "KEY=" in a probe's report, or 0.
DWORD report_number(const std::string& report, const std::string& key) {
    size_t at = report.find("\n" + key + "=");
    return at == std::string::npos ? 0 : static_cast<DWORD>(strtoul(report.c_str() + at + key.size() + 2, nullptr, 10));
}

// True when the process `id` ends within `ms` (or is gone already).
bool ends_within(DWORD id, DWORD ms) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == nullptr) {
        return true;
    }
    bool ended = WaitForSingleObject(process, ms) == WAIT_OBJECT_0;
    (void)CloseHandle(process);
    return ended;
}

void end_process(DWORD id) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (process != nullptr) {
        (void)TerminateProcess(process, 0);
        (void)WaitForSingleObject(process, 5000);
        (void)CloseHandle(process);
    }
}

// A start whose application stays a moment, long enough for the removal to finish.
process_result run_with_a_pause(const std::wstring& name, const std::wstring& work) {
    scoped_environment pause(L"PROBE_SLEEP_MS", L"1500");
    return run_launcher(name, work);
}

TEST(FolderLifecycle, TwoBuildsOfOneIdentityStartedTogetherEachRunWithTheirOwnFiles) {
    std::wstring work = fresh_folder(L"lifecycle-work", L"pair");
    for (int round = 0; round < 3; ++round) {
        started_launcher launchers[2] = {
            start_launcher(L"lifecycle_build_a", work, work + L"\\a" + std::to_wstring(round), true),
            start_launcher(L"lifecycle_build_b", work, work + L"\\b" + std::to_wstring(round), true)};
        // Neither is left suspended: one that did start would hold the test's streams for ever.
        bool both = launchers[0].process != nullptr && launchers[1].process != nullptr;
        for (started_launcher& launcher : launchers) {
            if (launcher.process != nullptr && !both) {
                (void)TerminateProcess(launcher.process, 1);
            }
            if (launcher.process != nullptr) {
                (void)ResumeThread(launcher.thread);
            }
        }
        if (!both) {
            for (started_launcher& launcher : launchers) {
                (void)finish_launcher(launcher, 10000);
            }
            FAIL() << "a launcher did not start in round " << round;
        }
        std::string outputs[2];
        for (int i = 0; i < 2; ++i) {
            process_result result = finish_launcher(launchers[i], 120000);
            // verify_app checked every file of its own build, data\build.txt among them.
            EXPECT_EQ(result.exit_code, 0u) << "round " << round << ", build " << i << ": " << result.out << result.err;
            outputs[i] = result.out;
        }
        EXPECT_NE(outputs[0], outputs[1]) << "both builds ran in one folder";
    }
}

TEST(FolderLifecycle, OlderVersionsGoOnceUnusedAndNothingElseIsTouched) {
    std::wstring work = fresh_folder(L"lifecycle-work", L"older");
    ASSERT_EQ(run_launcher(L"lifecycle_v1", work).exit_code, 0u);
    std::wstring old_folder = folder_of(work, L"1.0.0.0");
    ASSERT_FALSE(old_folder.empty());
    // Beside it: a folder without a marker, another product's, a higher version's.
    std::wstring products = product_folder(work);
    make_folder_with_file(products + L"\\0.9.0.0-unmarked");
    write_marker(products + L"\\0.8.0.0-other", L"Other", L"0.8.0.0");
    make_folder_with_file(products + L"\\0.8.0.0-other");
    write_marker(products + L"\\9.0.0.0-0badc0de", L"Varnok", L"9.0.0.0");
    make_folder_with_file(products + L"\\9.0.0.0-0badc0de");

    // Version 1 still runs: version 2 leaves its folder.
    running_launcher old = start_in_background(L"lifecycle_v1", work, L"old", {{L"PROBE_SLEEP_MS", L"4000"}});
    ASSERT_FALSE(wait_for_report(old).empty());
    EXPECT_EQ(run_with_a_pause(L"lifecycle_v2", work).exit_code, 0u);
    EXPECT_TRUE(folders_in(products).count(old_folder)) << "a running version was removed";
    EXPECT_EQ(finish_launcher(old.launcher, 60000).exit_code, 0u);

    // Now unused, it goes; the others stay, whole.
    EXPECT_EQ(run_with_a_pause(L"lifecycle_v2", work).exit_code, 0u);
    std::set<std::wstring> expected = {folder_of(work, L"2.0.0.0"), L"0.9.0.0-unmarked", L"0.8.0.0-other",
                                       L"9.0.0.0-0badc0de"};
    EXPECT_EQ(folders_in(products), expected);
    for (const wchar_t* kept : {L"0.9.0.0-unmarked", L"0.8.0.0-other", L"9.0.0.0-0badc0de"}) {
        EXPECT_TRUE(path_exists(products + L"\\" + kept + L"\\sub\\file.txt")) << narrow(kept);
    }
}

TEST(FolderLifecycle, AnApplicationOutlivingItsKilledLauncherKeepsItsFolder) {
    std::wstring work = fresh_folder(L"lifecycle-work", L"orphan");
    running_launcher old = start_in_background(L"lifecycle_v1", work, L"old", {{L"PROBE_SLEEP_MS", L"5000"}});
    std::string report = wait_for_report(old);
    ASSERT_FALSE(report.empty());
    (void)TerminateProcess(old.launcher.process, 1);
    (void)finish_launcher(old.launcher, 10000);
    std::wstring old_folder = folder_of(work, L"1.0.0.0");
    ASSERT_FALSE(old_folder.empty());

    EXPECT_EQ(run_with_a_pause(L"lifecycle_v2", work).exit_code, 0u);
    EXPECT_TRUE(folders_in(product_folder(work)).count(old_folder)) << "the folder of a running application went";

    ASSERT_TRUE(ends_within(report_number(report, "pid"), 30000));
    EXPECT_EQ(run_with_a_pause(L"lifecycle_v2", work).exit_code, 0u);
    EXPECT_FALSE(folders_in(product_folder(work)).count(old_folder));
}

// A program the application started from its folder, still running after the application
// and its launcher have exited, holds no pin: its loaded image keeps the folder.
TEST(FolderLifecycle, AProgramStillRunningFromAnOlderVersionKeepsItsFolder) {
    std::wstring work = fresh_folder(L"lifecycle-work", L"leftover");
    running_launcher old =
        start_in_background(L"lifecycle_v1", work, L"old", {{L"PROBE_SLEEP_MS", L"0"}, {L"PROBE_SPAWN", L"30000"}});
    std::string report = wait_for_report(old);
    ASSERT_EQ(finish_launcher(old.launcher, 60000).exit_code, 0u);
    DWORD leftover = report_number(report, "spawned");
    ASSERT_NE(leftover, 0u) << report;
    std::wstring old_folder = folder_of(work, L"1.0.0.0");
    ASSERT_FALSE(old_folder.empty());

    EXPECT_EQ(run_with_a_pause(L"lifecycle_v2", work).exit_code, 0u);
    std::set<std::wstring> expected = {old_folder, folder_of(work, L"2.0.0.0")};
    EXPECT_EQ(folders_in(product_folder(work)), expected) << "the folder of a running program went or stays trash";
    EXPECT_TRUE(path_exists(product_folder(work) + L"\\" + old_folder + L"\\data\\notes.txt"));

    end_process(leftover);
    EXPECT_EQ(run_with_a_pause(L"lifecycle_v2", work).exit_code, 0u);
    EXPECT_FALSE(folders_in(product_folder(work)).count(old_folder));
}

// An older version that anything still uses, through any of its files, is kept whole: a
// module loaded under a name other than .dll (as Python loads a .pyd), or a data file held
// open by a program that shares it with everyone. Once let go, the next start removes it.
TEST(FolderLifecycle, AnOlderVersionWithAnyFileInUseIsKeptWhole) {
    enum class hold { module, data_file };
    for (hold kind : {hold::module, hold::data_file}) {
        SCOPED_TRACE(kind == hold::module ? "a module loaded as ext\\module.pyd" : "data\\notes.txt held open");
        std::wstring work = fresh_folder(L"lifecycle-work", kind == hold::module ? L"held-module" : L"held-data");
        ASSERT_EQ(run_launcher(L"lifecycle_v1", work).exit_code, 0u);
        std::wstring old_folder = folder_of(work, L"1.0.0.0");
        ASSERT_FALSE(old_folder.empty());
        std::wstring old_path = product_folder(work) + L"\\" + old_folder;
        ASSERT_TRUE(CreateDirectoryW((old_path + L"\\ext").c_str(), nullptr));
        ASSERT_TRUE(CopyFileW(widen(LIFECYCLE_MODULE).c_str(), (old_path + L"\\ext\\module.pyd").c_str(), TRUE));
        std::map<std::wstring, tree_entry> before = snapshot(old_path);

        HMODULE module = nullptr;
        HANDLE data = INVALID_HANDLE_VALUE;
        if (kind == hold::module) {
            module = LoadLibraryExW((old_path + L"\\ext\\module.pyd").c_str(), nullptr, 0);
            ASSERT_NE(module, nullptr);
        } else {
            data = CreateFileW((old_path + L"\\data\\notes.txt").c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
            ASSERT_NE(data, INVALID_HANDLE_VALUE);
        }
        EXPECT_EQ(run_with_a_pause(L"lifecycle_v2", work).exit_code, 0u);
        std::set<std::wstring> expected = {old_folder, folder_of(work, L"2.0.0.0")};
        EXPECT_EQ(folders_in(product_folder(work)), expected) << "the folder in use went or stays trash";
        EXPECT_TRUE(snapshot(old_path) == before) << "a file of the folder in use was touched";

        if (module != nullptr) {
            (void)FreeLibrary(module);
        }
        if (data != INVALID_HANDLE_VALUE) {
            (void)CloseHandle(data);
        }
        EXPECT_EQ(run_with_a_pause(L"lifecycle_v2", work).exit_code, 0u);
        EXPECT_FALSE(folders_in(product_folder(work)).count(old_folder)) << "the folder let go was kept";
    }
}

// Whatever step a removal was ended at, the next start finds its way: trash with its marker
// is finished, empty trash goes, a trash-named folder without a marker is not ours, and a
// marker half written (its temporary file) is no marker.
TEST(FolderLifecycle, AnInterruptedRemovalIsFinishedAndBreaksNothing) {
    std::wstring work = fresh_folder(L"lifecycle-work", L"interrupted");
    ASSERT_EQ(run_launcher(L"lifecycle_v2", work).exit_code, 0u);
    std::wstring products = product_folder(work);
    std::wstring own = products + L"\\" + folder_of(work, L"2.0.0.0");
    // Claimed, nothing deleted yet.
    write_marker(products + L"\\" TRASH_PREFIX L"1-0", L"Varnok", L"1.0.0.0");
    make_folder_with_file(products + L"\\" TRASH_PREFIX L"1-0");
    // Deleted up to the marker.
    write_marker(products + L"\\" TRASH_PREFIX L"2-0", L"Varnok", L"1.0.0.0");
    // Everything deleted but the folder.
    (void)CreateDirectoryW((products + L"\\" TRASH_PREFIX L"3-0").c_str(), nullptr);
    // Not ours: no marker, something in it.
    make_folder_with_file(products + L"\\" TRASH_PREFIX L"4-0");
    // A launcher ended while it wrote its marker.
    write_file(own + L"\\" FOLDER_MARKER_NAME L"-77.tmp", "half");

    process_result result = run_with_a_pause(L"lifecycle_v2", work);
    EXPECT_EQ(result.exit_code, 0u) << result.err;
    std::set<std::wstring> expected = {folder_of(work, L"2.0.0.0"), TRASH_PREFIX L"4-0"};
    EXPECT_EQ(folders_in(products), expected);
    EXPECT_TRUE(path_exists(products + L"\\" TRASH_PREFIX L"4-0\\sub\\file.txt"));
}

TEST(FolderLifecycle, AStartWhileTheApplicationHoldsItsFileExclusivelyStarts) {
    std::wstring work = fresh_folder(L"lifecycle-work", L"held");
    ASSERT_EQ(run_launcher(L"lifecycle_v1", work).exit_code, 0u);
    running_launcher holder = start_in_background(L"lifecycle_v1", work, L"holder",
                                                  {{L"PROBE_SLEEP_MS", L"4000"}, {L"PROBE_HOLD", L"data\\notes.txt"}});
    std::string report = wait_for_report(holder);
    ASSERT_NE(report.find("held=yes"), std::string::npos) << report;
    process_result second = run_launcher(L"lifecycle_v1", work);
    EXPECT_EQ(second.exit_code, 0u) << second.out << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(finish_launcher(holder.launcher, 60000).exit_code, 0u);
}

// With --kill-app-with-launcher the application and what it starts end when the launcher
// is ended; what is left when the application exits by itself goes on. Without it, the
// application outlives a killed launcher.
TEST(FolderLifecycle, AnApplicationEndsWithItsLauncherOnlyWhenBuiltTo) {
    std::wstring work = fresh_folder(L"lifecycle-work", L"kill");
    struct kill_case {
        const char* what;
        const wchar_t* launcher;
        const wchar_t* sleep_ms;  // the application's own time
        bool terminate_launcher;
        bool child_ends;
        bool grandchild_ends;
    };
    const kill_case cases[] = {
        {"built to end with it, launcher killed", L"lifecycle_kill", L"30000", true, true, true},
        {"built to end with it, application exits", L"lifecycle_kill", L"0", false, true, false},
        {"not built to, launcher killed", L"lifecycle_v1", L"30000", true, false, false},
    };
    for (const kill_case& c : cases) {
        running_launcher running =
            start_in_background(c.launcher, work, L"kill", {{L"PROBE_SLEEP_MS", c.sleep_ms}, {L"PROBE_SPAWN", L"30000"}});
        std::string report = wait_for_report(running);
        ASSERT_FALSE(report.empty()) << c.what;
        DWORD child = report_number(report, "pid");
        DWORD grandchild = report_number(report, "spawned");
        ASSERT_NE(grandchild, 0u) << c.what << ": " << report;
        if (c.terminate_launcher) {
            (void)TerminateProcess(running.launcher.process, 1);
        }
        (void)finish_launcher(running.launcher, 60000);
        EXPECT_EQ(ends_within(child, 5000), c.child_ends) << c.what;
        EXPECT_EQ(ends_within(grandchild, c.grandchild_ends ? 5000 : 500), c.grandchild_ends) << c.what;
        end_process(child);
        end_process(grandchild);
    }
}

}  // namespace
