// Real launchers over a real target folder: what a first, second and damaged-target start
// leave on disk, what they put right or name when something stands in the way, and how the
// path length limit ends a start.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_process.h"
#include "tests/unpack/support.h"
#include "tests/unpack/unpack_app.h"
#include "unpack_targets.h"

namespace {

process_result start_launcher(const std::wstring& launcher, const std::wstring& directory,
                              std::vector<std::pair<std::wstring, std::wstring>> environment = {}) {
    process_request request;
    request.command_line = quote_argument(test_binary_directory() + L"\\" + launcher);
    request.directory = directory;
    request.environment = std::move(environment);
    return run_process(request);
}

uint64_t last_write_time(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    return (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

// A first start into a fresh folder; gives the target.
std::wstring unpack_fresh(const std::wstring& folder) {
    process_result first = start_launcher(L"unpack_app.exe", folder);
    EXPECT_EQ(first.exit_code, 0u) << first.out << first.err;
    std::wstring target = folder + L"\\target";
    expect_unpacked(target);
    return target;
}

// Holds files open for reading, as another program would, without letting anyone write.
struct readers {
    std::vector<HANDLE> handles;
    void hold(const std::wstring& path) {
        HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE) << narrow(path);
        handles.push_back(handle);
    }
    ~readers() {
        for (HANDLE handle : handles) {
            CloseHandle(handle);
        }
    }
};

TEST(UnpackLaunch, SecondStartOverAnUpToDateTargetWritesNothing) {
    std::wstring folder = fresh_folder(L"unpack_work", L"e2e_second");
    std::wstring target = unpack_fresh(folder);
    std::vector<uint64_t> times;
    readers held;
    for (const wchar_t* name : unpack_app_files) {
        times.push_back(last_write_time(target + L"\\" + name));
        held.hold(target + L"\\" + name);
    }
    Sleep(50);  // a rewrite now would show in the times
    // An open for writing would now fail with a sharing violation and end the start with 2.
    process_result second = start_launcher(L"unpack_app.exe", folder);
    EXPECT_EQ(second.exit_code, 0u);
    EXPECT_EQ(second.err, "");
    // The probe's report begins with its own image path, each backslash doubled.
    std::string module = narrow(target) + "\\probe.exe";
    for (size_t at = module.find('\\'); at != std::string::npos; at = module.find('\\', at + 2)) {
        module.insert(at, 1, '\\');
    }
    EXPECT_EQ(second.out.substr(0, second.out.find('\n')), "module=" + module);
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_EQ(last_write_time(target + L"\\" + unpack_app_files[i]), times[i]) << narrow(unpack_app_files[i]);
    }
}

// Each difference is put right, and only its own files are written: every other file is held
// open without sharing writes, so that opening it for writing would end the start with 2.
TEST(UnpackLaunch, ChangedCutOrDeletedFilesAreWrittenAgain) {
    std::wstring folder = fresh_folder(L"unpack_work", L"e2e_repair");
    std::wstring target = unpack_fresh(folder);
    for (const target_difference& c : target_differences) {
        SCOPED_TRACE(c.what);
        c.make(target);
        readers held;
        for (const wchar_t* name : unpack_app_files) {
            if (std::find(c.written.begin(), c.written.end(), name) == c.written.end()) {
                held.hold(target + L"\\" + name);
            }
        }
        process_result second = start_launcher(L"unpack_app.exe", folder);
        EXPECT_EQ(second.exit_code, 0u) << second.err;
        expect_unpacked(target);
    }
}

TEST(UnpackLaunch, RunningMainExecutableIsChecksummedAndSkipped) {
    std::wstring folder = fresh_folder(L"unpack_work", L"e2e_running");
    std::wstring target = unpack_fresh(folder);
    std::wstring report = folder + L"\\running.txt";
    process_result first;
    std::thread running([&] {
        first = start_launcher(L"unpack_app.exe", folder, {{L"PROBE_SLEEP_MS", L"5000"}, {L"PROBE_OUTPUT", report}});
    });
    // The first child has written its report and sleeps: its image is in use.
    for (int i = 0; i < 400 && read_file(report).empty(); ++i) {
        Sleep(50);
    }
    ASSERT_FALSE(read_file(report).empty());
    HANDLE writer = CreateFileW((target + L"\\probe.exe").c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "a running image should refuse writers";
    if (writer != INVALID_HANDLE_VALUE) {
        CloseHandle(writer);
    }

    process_result second = start_launcher(L"unpack_app.exe", folder);
    running.join();
    EXPECT_EQ(second.exit_code, 0u) << second.err;
    EXPECT_EQ(first.exit_code, 0u) << first.err;
}

DWORD attributes_of(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

// Each case damages a whole target, then starts the launcher over it: what can be put right
// is (the start ends with 0 and every file is as packed), and what cannot ends with a line
// that names the path and says why, leaving it as it was and writing nothing outside the
// target.
struct in_the_way_case {
    const char* what;
    // Damages the target, given the target and a folder beside it that must stay empty.
    void (*damage)(const std::wstring& target, const std::wstring& outside);
    uint32_t status;
    const wchar_t* named;  // the path in the line, below the target
    const char* line;      // the line, "{}" standing for that path
};

void damage_read_only(const std::wstring& target, const std::wstring&) {
    write_file(target + L"\\data\\one.bin", "damaged");
    SetFileAttributesW((target + L"\\data\\one.bin").c_str(), FILE_ATTRIBUTE_READONLY);
}

void damage_read_only_hidden_system(const std::wstring& target, const std::wstring&) {
    write_file(target + L"\\readme.txt", "damaged");
    SetFileAttributesW((target + L"\\readme.txt").c_str(),
                       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
}

void empty_folder_for_file(const std::wstring& target, const std::wstring&) {
    remove_tree(target + L"\\data\\one.bin");
    CreateDirectoryW((target + L"\\data\\one.bin").c_str(), nullptr);
}

void full_folder_for_file(const std::wstring& target, const std::wstring& outside) {
    empty_folder_for_file(target, outside);
    write_file(target + L"\\data\\one.bin\\kept.txt", "not the launcher's");
}

void file_for_folder(const std::wstring& target, const std::wstring&) {
    remove_tree(target + L"\\data\\deep");
    write_file(target + L"\\data\\deep", "not the launcher's");
}

void link_for_folder(const std::wstring& target, const std::wstring& outside) {
    remove_tree(target + L"\\data\\deep");
    EXPECT_TRUE(make_folder_link(target + L"\\data\\deep", outside));
}

void link_for_file(const std::wstring& target, const std::wstring& outside) {
    remove_tree(target + L"\\readme.txt");
    EXPECT_TRUE(make_folder_link(target + L"\\readme.txt", outside));
}

TEST(UnpackLaunch, WhatStandsInTheWayIsPutRightOrNamed) {
    const in_the_way_case cases[] = {
        // An overwrite does not pass these attributes; the packed file never had them.
        {"a damaged read-only file", damage_read_only, 0, nullptr, nullptr},
        {"a damaged read-only, hidden system file", damage_read_only_hidden_system, 0, nullptr, nullptr},
        {"an empty folder where a file goes", empty_folder_for_file, 0, nullptr, nullptr},
        // Wine's texts for its errors.
        {"a folder with a file in it where a file goes", full_folder_for_file, 2, L"data\\one.bin",
         "Error, failed to open '{}' for writing. ([Error 145] Directory is not empty.)\n"},
        {"a file where a folder goes", file_for_folder, 2, L"data\\deep",
         "Error, failed to create folder '{}'. ([Error 183] File already exists.)\n"},
        // Links inside the target are neither followed nor removed.
        {"a link where a folder goes", link_for_folder, 2, L"data\\deep",
         "Error, refused to write through the link '{}'.\n"},
        {"a link where a file goes", link_for_file, 2, L"readme.txt",
         "Error, refused to write through the link '{}'.\n"},
    };
    for (const in_the_way_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring folder = fresh_folder(L"unpack_work", L"e2e_in_the_way");
        std::wstring outside = folder + L"\\outside";
        ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
        std::wstring target = unpack_fresh(folder);
        c.damage(target, outside);

        process_result result = start_launcher(L"unpack_app.exe", folder);
        EXPECT_EQ(result.exit_code, c.status);
        if (c.status == 0) {
            EXPECT_EQ(result.err, "");
            expect_unpacked(target);
            const DWORD passed_on = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
            for (const wchar_t* name : unpack_app_files) {
                EXPECT_EQ(attributes_of(target + L"\\" + name) & passed_on, 0u) << narrow(name);
            }
        } else {
            std::string line = c.line;
            line.replace(line.find("{}"), 2, narrow(target + L"\\" + c.named));
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, line);
        }
        // Nothing reaches the folder beside the target, and what was in the way stays.
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((outside + L"\\*").c_str(), &found);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        int entries = 0;
        do {
            entries += wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0 ? 1 : 0;
        } while (FindNextFileW(search, &found));
        FindClose(search);
        EXPECT_EQ(entries, 0);
        if (c.status != 0) {
            EXPECT_NE(attributes_of(target + L"\\" + c.named), INVALID_FILE_ATTRIBUTES);
        }
        remove_tree(folder);
    }
}

// The target itself may be reached through a link: only what is inside it must be its own.
TEST(UnpackLaunch, TargetReachedThroughALinkIsWritten) {
    std::wstring folder = fresh_folder(L"unpack_work", L"e2e_linked_target");
    std::wstring real = folder + L"\\real";
    ASSERT_TRUE(CreateDirectoryW(real.c_str(), nullptr));
    ASSERT_TRUE(make_folder_link(folder + L"\\via", real));
    process_result result = start_launcher(L"unpack_app.exe", folder + L"\\via");
    EXPECT_EQ(result.exit_code, 0u) << result.err;
    expect_unpacked(real + L"\\target");
    remove_tree(folder + L"\\via");
}

TEST(UnpackLaunch, TargetPathOf4095UnitsIsWrittenAnd4096IsNamed) {
    const std::wstring longest = UNPACK_LONGEST_TARGET;
    const std::wstring over = UNPACK_OVER_TARGET;
    ASSERT_EQ(longest.size() + wcslen(L"\\probe.exe"), 4095u);
    ASSERT_EQ(over.size() + wcslen(L"\\probe.exe"), 4096u);
    remove_tree(UNPACK_LONG_ROOT);
    ASSERT_TRUE(CreateDirectoryW(UNPACK_LONG_ROOT, nullptr));

    process_result written = start_launcher(L"unpack_longest.exe", test_binary_directory());
    EXPECT_NE(written.exit_code, 3u);
    EXPECT_TRUE(read_file(longest + L"\\probe.exe") == read_file(std::wstring(UNPACK_APP_DIR) + L"\\probe.exe"));

    // Before anything is written: not even the target folder is made.
    process_result stopped = start_launcher(L"unpack_over.exe", test_binary_directory());
    EXPECT_EQ(stopped.exit_code, 2u);
    EXPECT_EQ(stopped.out, "");
    EXPECT_EQ(stopped.err, "Error, target path '" + narrow(over) + "\\probe.exe' is too long.\n");
    EXPECT_EQ(GetFileAttributesW((std::wstring(UNPACK_LONG_ROOT) + L"\\over").c_str()), INVALID_FILE_ATTRIBUTES);
    remove_tree(UNPACK_LONG_ROOT);
}

}  // namespace
