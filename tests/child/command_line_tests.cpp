// The child's command line: the quoting table, checked against the system's own splitters
// (CommandLineToArgvW, and the C runtime's argv as the probe reports it), and the 32,767-unit
// bound.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/paths.h"
#include "child/command_line.h"
#include "tests/support/probe_text.h"
#include "tests/support/run_process.h"

namespace {

// Writes the vector through the launcher's routine and returns the command line.
std::wstring written(std::vector<std::wstring> elements) {
    std::vector<wchar_t*> vector;
    for (std::wstring& element : elements) {
        vector.push_back(element.data());
    }
    write_child_command_line(vector.data(), static_cast<int>(vector.size()));
    return child_command_line;
}

std::vector<std::wstring> split_by_system(const std::wstring& command_line) {
    int count = 0;
    wchar_t** vector = CommandLineToArgvW(command_line.c_str(), &count);
    std::vector<std::wstring> out(vector, vector + count);
    LocalFree(vector);
    return out;
}

// The C runtime's argv of the probe started with `command_line`, as the probe writes it.
std::vector<std::string> split_by_c_runtime(const std::wstring& command_line) {
    process_request request;
    request.application = test_binary_directory() + L"\\probe.exe";
    request.command_line = command_line;
    process_result result = run_process(request);
    EXPECT_TRUE(result.started);
    std::vector<std::string> out;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("crt_argv[", 0) == 0) {
            out.push_back(line.substr(line.find('=') + 1));
        }
    }
    return out;
}

const wchar_t launcher[] = L"C:\\t\\launcher.exe";

struct quoting_case {
    std::vector<std::wstring> elements;
    const wchar_t* expected;
};

const quoting_case quoting_cases[] = {
    {{launcher}, L"C:\\t\\launcher.exe"},
    {{L"C:\\Program Files\\App\\launcher.exe"}, L"\"C:\\Program Files\\App\\launcher.exe\""},
    {{launcher, L"a b"}, L"C:\\t\\launcher.exe \"a b\""},
    {{launcher, L"a\"b"}, L"C:\\t\\launcher.exe \"a\\\"b\""},
    // Two backslashes before a quote: both doubled, plus one for the quote.
    {{launcher, L"a\\\\\"b"}, L"C:\\t\\launcher.exe \"a\\\\\\\\\\\"b\""},
    {{launcher, L"C:\\my dir\\"}, L"C:\\t\\launcher.exe \"C:\\my dir\\\\\""},
    {{launcher, L"C:\\my dir\\\\"}, L"C:\\t\\launcher.exe \"C:\\my dir\\\\\\\\\""},
    // Nothing to quote: backslashes stay as they are, the trailing one too.
    {{launcher, L"\\\\server\\share\\", L"C:\\dir\\"}, L"C:\\t\\launcher.exe \\\\server\\share\\ C:\\dir\\"},
    // Backslashes before anything but a quote are literal, also inside quotes.
    {{launcher, L"a b\\\\c"}, L"C:\\t\\launcher.exe \"a b\\\\c\""},
    {{launcher, L"a\tb"}, L"C:\\t\\launcher.exe \"a\tb\""},
    {{launcher, L"a\nb", L"a\vb"}, L"C:\\t\\launcher.exe \"a\nb\" \"a\vb\""},
    {{launcher, L"\""}, L"C:\\t\\launcher.exe \"\\\"\""},
    {{launcher, L"\\\""}, L"C:\\t\\launcher.exe \"\\\\\\\"\""},
    {{launcher, L"\u00fcber", L"\u4e2d\U0001F600"}, L"C:\\t\\launcher.exe \u00fcber \u4e2d\U0001F600"},
    // An empty element is written as "": alone, between others, last, and several.
    {{launcher, L""}, L"C:\\t\\launcher.exe \"\""},
    {{launcher, L"a", L"", L"b"}, L"C:\\t\\launcher.exe a \"\" b"},
    {{launcher, L"a", L""}, L"C:\\t\\launcher.exe a \"\""},
    {{launcher, L"", L"", L"a b", L""}, L"C:\\t\\launcher.exe \"\" \"\" \"a b\" \"\""},
};

// Each case is written over the one before, longer or shorter, so a line that is not
// emptied first shows as well. Both splitters must give every element back, empty ones too.
TEST(ChildCommandLine, QuotingTableAndTheSystemSplitsItBack) {
    for (const quoting_case& c : quoting_cases) {
        std::wstring line = written(c.elements);
        EXPECT_EQ(line, c.expected);
        EXPECT_EQ(split_by_system(line), c.elements) << narrow(line);
        std::vector<std::string> expected_argv;
        for (const std::wstring& element : c.elements) {
            expected_argv.push_back(probe_text(element));
        }
        EXPECT_EQ(split_by_c_runtime(line), expected_argv) << narrow(line);
    }
}

TEST(ChildCommandLineDeathTest, At32767UnitsTheLineIsFullAndOneMoreIsTheAbnormalStop) {
    // "x", a blank, and the rest: exactly 32767 units of text fit beside the terminator.
    EXPECT_EQ(written({L"x", std::wstring(32765, L'a')}).size(), 32767u);
    EXPECT_EXIT(written({L"x", std::wstring(32766, L'a')}), testing::ExitedWithCode(3), "^$");
    // Through quoting: 16382 quotes take 32764 units escaped, 32768 with "x", blank and quotes.
    EXPECT_EQ(written({L"x", std::wstring(16381, L'"')}).size(), 32766u);
    EXPECT_EXIT(written({L"x", std::wstring(16382, L'"')}), testing::ExitedWithCode(3), "^$");
    // Trailing backslashes doubled before the closing quote.
    EXPECT_EXIT(written({L"x", L"a b" + std::wstring(16381, L'\\')}), testing::ExitedWithCode(3), "^$");
}

TEST(ChildCommandLine, BuildPutsTheModulePathFirstAndKeepsTheArguments) {
    wchar_t module[32768];
    DWORD length = GetModuleFileNameW(nullptr, module, 32768);
    std::vector<std::wstring> own = split_by_system(GetCommandLineW());
    build_child_command_line(get_launcher_path(), nullptr);
    std::vector<std::wstring> expected = {std::wstring(module, length)};
    for (size_t i = 1; i < own.size(); ++i) {
        expected.push_back(own[i]);
    }
    EXPECT_EQ(split_by_system(child_command_line), expected);
}

}  // namespace
