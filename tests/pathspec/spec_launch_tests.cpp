// Real launchers with build-time path specs: launchers whose attached data has a wrong
// header, and launchers of the probe, which reports where it was unpacked.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/probe_text.h"
#include "tests/support/run_process.h"

namespace {

const std::string header_message = "Error, couldn't find attached data header.\n";

struct launch_case {
    const char* name;
    const wchar_t* launcher;
    std::vector<std::pair<std::wstring, std::wstring>> environment;
    uint32_t expected_status;
    std::string expected_stdout;
    std::string expected_stderr;
};

// The header is checked right after the target directory is worked out: its message means
// the expansion succeeded; status 3 is the abnormal stop.
TEST(SpecLaunch, CasesGiveTheirExactOutputAndStatus) {
    const launch_case cases[] = {
        {"every key expands", L"spec_every_key.exe", {}, 2, "", header_message},
        // The launcher replaces an inherited parent id with its own before it expands PID.
        {"inherited parent id that is no number", L"spec_pid.exe", {{L"PAXOLT_ONEFILE_PARENT", L"x1"}}, 2,
         "", header_message},
        // "C:\" and 4080 units, then the company: 4095 units fit, 4096 do not.
        {"build-time value that just fits", L"spec_company_fits.exe", {}, 2, "", header_message},
        {"build-time value one unit over", L"spec_company_overflows.exe", {}, 3, "", ""},
        // The value compiled into this launcher is its own, shorter company.
        {"build-time value of this build", L"spec_short_company_fits.exe", {}, 2, "", header_message},
        {"folder value over the room", L"spec_folder_overflows.exe", {}, 3, "", ""},
        // A literal without room fails softly: the spec itself is reported.
        {"literal text over the room", L"spec_literal_after_folder.exe", {}, 3, "",
         "Error, couldn't runtime expand spec '{HOME}" + std::string(4089, 'a') + "'.\n"},
    };
    for (const launch_case& c : cases) {
        process_request request;
        request.command_line = quote_argument(test_binary_directory() + L"\\" + c.launcher);
        request.environment = c.environment;
        process_result result = run_process(request);
        ASSERT_TRUE(result.started) << c.name;
        EXPECT_FALSE(result.timed_out) << c.name;
        EXPECT_EQ(result.exit_code, c.expected_status) << c.name;
        EXPECT_EQ(result.out, c.expected_stdout) << c.name;
        EXPECT_EQ(result.err, c.expected_stderr) << c.name;
    }
}

// The probe's report by item: "module", "cwd", and each "env NAME" it inherited.
std::map<std::string, std::string> probe_report(const std::string& out) {
    std::map<std::string, std::string> items;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = out.substr(start, end - start);
        size_t equals = line.find('=');
        if (equals != std::string::npos) {
            items[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return items;
}

process_result start(const std::wstring& launcher, const std::wstring& directory = L"",
                     std::vector<std::pair<std::wstring, std::wstring>> environment = {}) {
    process_request request;
    request.command_line = quote_argument(launcher);
    request.directory = directory;
    request.environment = std::move(environment);
    process_result result = run_process(request);
    EXPECT_TRUE(result.started) << narrow(launcher);
    EXPECT_EQ(result.exit_code, 0u) << narrow(launcher) << result.out << result.err;
    EXPECT_EQ(result.err, "") << narrow(launcher);
    return result;
}

// The default spec, {CACHE_DIR}\{COMPANY}\{PRODUCT}\{VERSION}, with the identity the tool
// guesses for a main executable without version data: its name, and version 1.0.0.0.
TEST(SpecLaunchProbe, DefaultSpecUnpacksBelowTheLocalApplicationData) {
    wchar_t local[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local), S_OK);
    const std::wstring version_folder = std::wstring(local) + L"\\probe\\probe\\1.0.0.0-";
    process_result result = start(test_binary_directory() + L"\\spec_default_probe.exe");
    auto report = probe_report(result.out);
    // The version's folder ends in the build's 8 hex digits.
    const std::string module = report["module"];
    const std::string start_of_folder = probe_text(version_folder);
    ASSERT_EQ(module.substr(0, start_of_folder.size()), start_of_folder) << module;
    const std::string build = module.substr(start_of_folder.size(), 8);
    EXPECT_EQ(build.find_first_not_of("0123456789abcdef"), std::string::npos) << module;
    EXPECT_EQ(module.substr(start_of_folder.size() + 8), probe_text(L"\\pathspec-tests\\probe.exe"));
    // Under Wine the folder is the profile's AppData\Local, as on Windows.
    EXPECT_NE(report["module"].find(probe_text(L"\\AppData\\Local\\probe\\probe\\1.0.0.0-")),
              std::string::npos)
        << report["module"];
}

// "runs\{RANDOM}-{TIME}-{TIME_US}-{PID}": a relative spec, resolved against the current
// directory, whose run-scoped values reach the child in its environment.
TEST(SpecLaunchProbe, RelativeSpecWithRunScopedValuesBelowTheCurrentDirectory) {
    const std::wstring folder = fresh_folder(L"pathspec_work", L"run_scoped");
    const std::wstring launcher = test_binary_directory() + L"\\spec_run_scoped_probe.exe";
    // Values inherited from whatever started the launcher are never used.
    const std::vector<std::pair<std::wstring, std::wstring>> inherited = {{L"PAXOLT_ONEFILE_RANDOM", L"inherited"},
                                                                          {L"PAXOLT_ONEFILE_START", L"1"},
                                                                          {L"PAXOLT_ONEFILE_TIME_US", L"2"},
                                                                          {L"PAXOLT_ONEFILE_PARENT", L"x3"}};
    std::vector<std::string> folder_names;
    for (int launch = 0; launch < 2; ++launch) {
        process_result result = start(launcher, folder, inherited);
        auto report = probe_report(result.out);
        const std::string random = report["env PAXOLT_ONEFILE_RANDOM"];
        const std::string time = report["env PAXOLT_ONEFILE_START"];
        const std::string time_us = report["env PAXOLT_ONEFILE_TIME_US"];
        EXPECT_EQ(random.size(), 11u);
        EXPECT_EQ(time.size(), 18u);
        EXPECT_EQ(time_us.size(), 6u);
        EXPECT_EQ(report["env PAXOLT_ONEFILE_PARENT"], std::to_string(result.process_id));
        const std::string name = random + "-" + time + "-" + time_us + "-" + std::to_string(result.process_id);
        EXPECT_EQ(report["module"], probe_text(folder + L"\\runs\\" + widen(name) + L"\\pathspec-tests\\probe.exe"));
        folder_names.push_back(name);
    }
    // Each launch makes its own values.
    EXPECT_NE(folder_names[0].substr(0, 11), folder_names[1].substr(0, 11));
    EXPECT_NE(folder_names[0].substr(12, 18), folder_names[1].substr(12, 18));
}

// "{PROGRAM_DIR}\unpacked-{PRODUCT}" for a launcher at the root of a drive: the folder is
// the drive alone, and the target is one level below the root.
TEST(SpecLaunchProbe, LauncherAtTheRootOfADrive) {
    const wchar_t* drive = _wgetenv(L"PATHSPEC_SCRATCH_DRIVE");
    if (drive == nullptr || *drive == L'\0') {
        GTEST_SKIP() << "no scratch drive mapped for this run";
    }
    const std::wstring launcher = std::wstring(drive) + L"\\beside.exe";
    ASSERT_TRUE(CopyFileW((test_binary_directory() + L"\\spec_beside_launcher_probe.exe").c_str(), launcher.c_str(),
                          FALSE));
    process_result result = start(launcher);
    auto report = probe_report(result.out);
    EXPECT_EQ(report["module"], probe_text(std::wstring(drive) + L"\\unpacked-Varnok\\pathspec-tests\\probe.exe"));
    EXPECT_EQ(report["env PAXOLT_ONEFILE_DIRECTORY"], probe_text(drive));
}

// A spec ending in separators names the folder the spec without them names, and a drive's
// root is a folder like any other: the files, the marker and the lock are where they would
// be, and a second start finds them up to date.
TEST(SpecLaunchProbe, TrailingSeparatorsAndADriveRoot) {
    const wchar_t* drive = _wgetenv(L"PATHSPEC_SCRATCH_DRIVE");
    const std::wstring beside = test_binary_directory();
    struct separator_case {
        const wchar_t* launcher;
        std::wstring folder;  // as the spec without the separators names it
        bool on_drive;
    };
    const separator_case cases[] = {
        {L"spec_ends_in_backslash_probe.exe", beside + L"\\ends-in-backslash", false},
        {L"spec_ends_in_slash_probe.exe", beside + L"\\ends-in-slash", false},
        {L"spec_ends_in_two_slashes_probe.exe", beside + L"\\ends-in-two-slashes", false},
        {L"spec_absolute_ends_in_backslash_probe.exe", L"S:\\Tools\\App", true},
        {L"spec_drive_root_probe.exe", L"S:", true},
    };
    for (const separator_case& c : cases) {
        if (c.on_drive && (drive == nullptr || *drive == L'\0')) {
            continue;  // no scratch drive mapped for this run
        }
        SCOPED_TRACE(narrow(c.launcher));
        remove_tree(c.folder + L"\\pathspec-tests");
        remove_tree(c.folder + L"\\.paxolt-build");
        for (int launch = 0; launch < 2; ++launch) {
            process_result result = start(beside + L"\\" + c.launcher);
            EXPECT_EQ(probe_report(result.out)["module"], probe_text(c.folder + L"\\pathspec-tests\\probe.exe"));
        }
        EXPECT_NE(GetFileAttributesW((c.folder + L"\\.paxolt-build").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_NE(GetFileAttributesW((c.folder + L"\\.paxolt-lock").c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

}  // namespace
