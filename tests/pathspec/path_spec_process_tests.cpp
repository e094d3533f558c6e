// Expansions that depend on the process: the program keys for other file names and at the
// root of a drive, and run-scoped values within one process and across two. They run
// expand_spec.exe, which expands its arguments with the launcher's own routine.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/run_process.h"

namespace {

const std::wstring helper_name = L"expand_spec.exe";

// The lines the helper printed, and its run-scoped variables by name.
struct helper_report {
    uint32_t process_id;
    std::vector<std::string> lines;
    std::map<std::string, std::string> variables;
};

helper_report run_helper(const std::wstring& image, const std::vector<std::wstring>& specs,
                         const std::vector<std::pair<std::wstring, std::wstring>>& environment = {}) {
    process_request request;
    request.application = image;
    request.command_line = quote_argument(image);
    for (const std::wstring& spec : specs) {
        request.command_line += L" " + quote_argument(spec);
    }
    // Nothing inherited from the test's own run-scoped variables.
    request.environment = {{L"PAXOLT_ONEFILE_PARENT", L""},
                           {L"PAXOLT_ONEFILE_START", L""},
                           {L"PAXOLT_ONEFILE_TIME_US", L""},
                           {L"PAXOLT_ONEFILE_RANDOM", L""}};
    request.environment.insert(request.environment.end(), environment.begin(), environment.end());
    process_result result = run_process(request);
    EXPECT_TRUE(result.started) << narrow(image);
    EXPECT_EQ(result.exit_code, 0u) << narrow(image);
    EXPECT_EQ(result.err, "");
    helper_report report;
    report.process_id = result.process_id;
    size_t start = 0;
    for (size_t end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = result.out.substr(start, end - start);
        if (line.rfind("env ", 0) == 0) {
            size_t equals = line.find('=');
            report.variables[line.substr(4, equals - 4)] = line.substr(equals + 1);
        } else {
            report.lines.push_back(line);
        }
    }
    EXPECT_EQ(report.lines.size(), specs.size()) << result.out;
    report.lines.resize(specs.size());
    return report;
}

std::wstring copy_helper(const std::wstring& folder, const std::wstring& name) {
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring image = folder + L"\\" + name;
    EXPECT_TRUE(CopyFileW((test_binary_directory() + L"\\" + helper_name).c_str(), image.c_str(), FALSE))
        << narrow(image);
    return image;
}

TEST(ProgramKeys, BaseDropsOnlyAFinalExeInAnyLetterCase) {
    const std::wstring folder = test_binary_directory() + L"\\pathspec_names";
    struct {
        const wchar_t* file;
        const wchar_t* base;
    } cases[] = {
        {L"Tool.exe", L"Tool"},
        {L"Tool.EXE", L"Tool"},
        {L"Tool.Exe", L"Tool"},
        {L"two.exe.exe", L"two.exe"},
        {L"tool", L"tool"},
        {L"tool.exe.bin", L"tool.exe.bin"},
        {L"a.xe", L"a.xe"},
        {L"W\u00f6rk z.exe", L"W\u00f6rk z"},
    };
    int index = 0;
    for (const auto& c : cases) {
        // A folder of its own for each name: "Tool.EXE" over "Tool.exe" would keep the old name.
        CreateDirectoryW(folder.c_str(), nullptr);
        const std::wstring case_folder = folder + L"\\" + std::to_wstring(++index);
        std::wstring image = copy_helper(case_folder, c.file);
        helper_report report = run_helper(image, {L"{PROGRAM}", L"{program_base}", L"{PROGRAM_DIR}"});
        EXPECT_EQ(report.lines[0], "true " + narrow(image));
        EXPECT_EQ(report.lines[1], "true " + narrow(case_folder + L"\\" + c.base));
        EXPECT_EQ(report.lines[2], "true " + narrow(case_folder));
    }
}

// The scratch drive is a folder that the test run maps to a drive letter of the Wine
// prefix (see CMakeLists.txt), given here as PATHSPEC_SCRATCH_DRIVE ("S:").
TEST(ProgramKeys, AtTheRootOfADriveTheFolderIsTheDriveAlone) {
    const wchar_t* drive = _wgetenv(L"PATHSPEC_SCRATCH_DRIVE");
    if (drive == nullptr || *drive == L'\0') {
        GTEST_SKIP() << "no scratch drive mapped for this run";
    }
    std::wstring image = copy_helper(drive, helper_name);
    ASSERT_EQ(image, std::wstring(drive) + L"\\" + helper_name);
    helper_report report = run_helper(image, {L"{PROGRAM_DIR}", L"{PROGRAM_DIR}\\app", L"{PROGRAM_BASE}"});
    EXPECT_EQ(report.lines[0], "true " + narrow(drive));
    EXPECT_EQ(report.lines[1], "true " + narrow(drive) + "\\app");
    EXPECT_EQ(report.lines[2], "true " + narrow(drive) + "\\expand_spec");
}

TEST(RunScopedAcrossProcesses, SameWithinOneProcessFreshInTheNext) {
    const std::wstring image = test_binary_directory() + L"\\" + helper_name;
    const std::vector<std::wstring> specs = {L"{RANDOM}", L"{TIME}", L"{TIME_US}", L"{random}-{time}-{time_us}",
                                            L"{PID}"};
    const char* variables[] = {"PAXOLT_ONEFILE_RANDOM", "PAXOLT_ONEFILE_START", "PAXOLT_ONEFILE_TIME_US"};
    helper_report first = run_helper(image, specs);
    helper_report second = run_helper(image, specs);
    for (const helper_report* report : {&first, &second}) {
        EXPECT_EQ(report->lines[3], report->lines[0] + "-" + report->lines[1].substr(5) + "-" +
                                        report->lines[2].substr(5));
        // What the process leaves in its environment, which a child would inherit.
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ("true " + report->variables.at(variables[i]), report->lines[i]) << variables[i];
        }
        // With no parent variable, PID is the process's own id, and it sets no variable.
        EXPECT_EQ(report->lines[4], "true " + std::to_string(report->process_id));
        EXPECT_EQ(report->variables.count("PAXOLT_ONEFILE_PARENT"), 0u);
    }
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NE(first.lines[i], second.lines[i]) << narrow(specs[i]);
    }
}

}  // namespace
