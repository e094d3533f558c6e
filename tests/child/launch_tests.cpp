// Whole launches of real launchers whose main executable is the probe: the child gets the
// launcher's arguments, environment, directory and standard handles, and its exit code
// comes back as the launcher's.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/probe_text.h"
#include "tests/support/run_process.h"

namespace {

std::wstring launcher(const wchar_t* name) { return test_binary_directory() + L"\\" + name + L".exe"; }

std::wstring temp_path(const std::wstring& name) {
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    return std::wstring(folder, length) + name;
}


struct probe_report {
    std::string module;  // the probe's own path, where it was unpacked
    std::vector<std::string> crt_argv;
    std::vector<std::string> shell_argv;
    std::map<std::string, std::string> environment;  // every PAXOLT_* variable
    std::string cwd;
    std::string handles;  // "stdin=yes stdout=yes stderr=yes"
    std::map<std::string, std::string> startup;  // startup_flags, _show, _title, _reserved2
};

probe_report parse_report(const std::string& text) {
    probe_report report;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t equals = line.find('=');
        std::string key = line.substr(0, equals);
        std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        if (key == "module") {
            report.module = value;
        } else if (key.rfind("crt_argv[", 0) == 0) {
            report.crt_argv.push_back(value);
        } else if (key.rfind("shell_argv[", 0) == 0) {
            report.shell_argv.push_back(value);
        } else if (key.rfind("env ", 0) == 0) {
            report.environment[key.substr(4)] = value;
        } else if (key == "cwd") {
            report.cwd = value;
        } else if (key == "stdin") {
            report.handles = line;
        } else if (key.rfind("startup_", 0) == 0) {
            report.startup[key] = value;
        }
    }
    return report;
}

std::string read_file(const std::wstring& path) {
    std::string content;
    (void)read_whole_file(path, content);
    return content;
}

bool file_exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(ChildLaunch, ExitCodesPassThroughWholeAndRedirectedHandlesReachTheChild) {
    for (uint32_t code : {0u, 3u, 255u, 0xC0000005u}) {
        process_request request;
        request.command_line = quote_argument(launcher(L"child_probe"));
        request.environment = {{L"PROBE_EXIT_CODE", std::to_wstring(code)}};
        process_result result = run_process(request);
        ASSERT_TRUE(result.started);
        EXPECT_EQ(result.exit_code, code);
        // The report travelled through the pipe that the launcher was given as its output.
        EXPECT_EQ(parse_report(result.out).handles, "stdin=yes stdout=yes stderr=yes") << result.out;
        EXPECT_EQ(result.err, "");
    }
}

// A console application's launcher is a console program sharing its starter's console and
// handles: whoever starts it sees the same output, error output and exit code as from the
// application started directly, and the application reads the same standard input.
TEST(ChildLaunch, AConsoleApplicationBehavesThroughItsLauncherAsStartedDirectly) {
    struct console_case {
        const wchar_t* arguments;
        std::string input;
    };
    const console_case cases[] = {
        {L"", ""},
        {L"3 \"two words\" last", "a line\nanother\n"},
        {L"255", std::string(100000, 'x')},
    };
    for (const console_case& c : cases) {
        process_result results[2];
        const std::wstring programs[] = {test_binary_directory() + L"\\console_app.exe", launcher(L"child_console")};
        for (int i = 0; i < 2; ++i) {
            process_request request;
            request.command_line = quote_argument(programs[i]) + L" " + c.arguments;
            request.input = c.input;
            results[i] = run_process(request);
            ASSERT_TRUE(results[i].started);
        }
        EXPECT_EQ(results[1].exit_code, results[0].exit_code) << narrow(c.arguments);
        EXPECT_EQ(results[1].out, results[0].out) << narrow(c.arguments);
        EXPECT_EQ(results[1].err, results[0].err) << narrow(c.arguments);
        EXPECT_EQ(results[0].err, "console app done\r\n");  // the C runtime writes text
    }
}

// What one start of the probe's launcher showed of the pipes it was given.
struct pipes_seen {
    bool output_ended_early = false;
    bool channel_ended_early = false;
    std::string out;
    bool exited = false;
    DWORD code = 1;
};

pipes_seen start_with_pipes() {
    pipes_seen seen;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE output_read = nullptr;
    HANDLE output_write = nullptr;
    HANDLE channel_read = nullptr;
    HANDLE channel_write = nullptr;
    if (!CreatePipe(&output_read, &output_write, &inheritable, 0)) {
        return seen;
    }
    if (!CreatePipe(&channel_read, &channel_write, &inheritable, 0)) {
        (void)CloseHandle(output_read);
        (void)CloseHandle(output_write);
        return seen;
    }
    (void)SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
    (void)SetHandleInformation(channel_read, HANDLE_FLAG_INHERIT, 0);
    // Descriptors 0 to 2 left to the standard handles; 3 open, a pipe (FOPEN | FPIPE).
    std::string block(sizeof(int) + 4 + 4 * sizeof(HANDLE), '\0');
    int count = 4;
    memcpy(&block[0], &count, sizeof count);
    block[sizeof(int) + 3] = 0x09;
    memcpy(&block[sizeof(int) + 4 + 3 * sizeof(HANDLE)], &channel_write, sizeof channel_write);

    std::wstring command_line = quote_argument(launcher(L"child_probe"));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output_write;
    startup.hStdError = output_write;
    startup.cbReserved2 = static_cast<WORD>(block.size());
    startup.lpReserved2 = reinterpret_cast<BYTE*>(&block[0]);
    PROCESS_INFORMATION started{};
    bool created = false;
    {
        scoped_environment settings({{L"PROBE_LET_GO", L"1"}, {L"PROBE_SLEEP_MS", L"8000"}});
        created = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                 &started) != FALSE;
    }
    (void)CloseHandle(output_write);
    (void)CloseHandle(channel_write);
    if (created) {
        (void)CloseHandle(started.hThread);
        // Both reads end (end of file, a broken pipe) while the launcher still runs.
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(output_read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            seen.out.append(buffer, got);
        }
        seen.output_ended_early = WaitForSingleObject(started.hProcess, 0) == WAIT_TIMEOUT;
        (void)ReadFile(channel_read, buffer, sizeof buffer, &got, nullptr);
        seen.channel_ended_early = WaitForSingleObject(started.hProcess, 0) == WAIT_TIMEOUT;
        seen.exited = WaitForSingleObject(started.hProcess, 30000) == WAIT_OBJECT_0 &&
                      GetExitCodeProcess(started.hProcess, &seen.code);
        (void)CloseHandle(started.hProcess);
    }
    (void)CloseHandle(output_read);
    (void)CloseHandle(channel_read);
    return seen;
}

// Once the application runs, the launcher holds none of the pipes it was given: a reader
// sees their end as soon as the application closes its own copies, while the launcher still
// waits for it. Standard output, and a C runtime descriptor (3, as a parent's channel to
// its child travels).
TEST(ChildLaunch, ThePipesItWasGivenEndWhenTheApplicationLetsGoOfThem) {
    // A console launcher started without a console gets one of its own, and Wine's console
    // host, started for it, may hold the pipes below for as long as that console lives (seen
    // as reads that end only with the launcher, in some runs). With a console made here
    // first, before any pipe, the launcher shares it, as it shares a terminal's. Wine still
    // keeps a pipe open a little past its last handle now and then: a start that shows the
    // pipes ending only with the launcher is made once more before it counts.
    if (GetConsoleCP() == 0) {
        (void)AllocConsole();
    }
    pipes_seen seen = start_with_pipes();
    for (int again = 0; again < 2 && !(seen.output_ended_early && seen.channel_ended_early); ++again) {
        seen = start_with_pipes();
    }
    EXPECT_TRUE(seen.output_ended_early) << "standard output ended only with the launcher";
    EXPECT_FALSE(parse_report(seen.out).module.empty()) << seen.out;
    EXPECT_TRUE(seen.channel_ended_early) << "descriptor 3 ended only with the launcher";
    EXPECT_TRUE(seen.exited);
    EXPECT_EQ(seen.code, 0u);
}

TEST(ChildLaunch, WithoutStandardHandlesTheChildHasNone) {
    std::wstring report_file = temp_path(L"paxolt-child-no-handles.txt");
    DeleteFileW(report_file.c_str());
    process_request request;
    request.command_line = quote_argument(launcher(L"child_probe"));
    request.environment = {{L"PROBE_OUTPUT", report_file}};
    request.standard_handles = false;
    process_result result = run_process(request);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(parse_report(read_file(report_file)).handles, "stdin=no stdout=no stderr=no");
    DeleteFileW(report_file.c_str());
}

// What a shortcut or `start /min` gives a program: the show state, and the shortcut's path
// as the title with STARTF_TITLEISLINKNAME (or an application id with
// STARTF_TITLEISAPPID). The application gets them through its launcher as it gets them
// started directly.
TEST(ChildLaunch, TheStartersShowStateAndShortcutReachTheApplication) {
    const struct {
        uint32_t flags;
        uint16_t show;
        const wchar_t* title;
        const char* expected_flags;
    } cases[] = {
        {STARTF_USESHOWWINDOW | STARTF_TITLEISLINKNAME, SW_SHOWMINNOACTIVE,
         L"C:\\Users\\Public\\Desktop\\Varnok \u00e9.lnk", "0x901"},
        {STARTF_USESHOWWINDOW | STARTF_TITLEISAPPID, SW_SHOWMAXIMIZED, L"Quorlen.Varnok", "0x1101"},
        {STARTF_USESHOWWINDOW, SW_HIDE, L"", "0x101"},
    };
    for (const auto& c : cases) {
        probe_report reports[2];
        const std::wstring programs[] = {test_binary_directory() + L"\\probe.exe", launcher(L"child_probe")};
        for (int i = 0; i < 2; ++i) {
            process_request request;
            request.command_line = quote_argument(programs[i]);
            request.startup_flags = c.flags;
            request.show_window = c.show;
            request.title = c.title;
            process_result result = run_process(request);
            ASSERT_TRUE(result.started);
            EXPECT_EQ(result.exit_code, 0u) << result.err;
            reports[i] = parse_report(result.out);
        }
        SCOPED_TRACE(c.expected_flags);
        EXPECT_EQ(reports[0].startup["startup_flags"], c.expected_flags);
        EXPECT_EQ(reports[0].startup["startup_show"], std::to_string(c.show));
        if (c.title[0] != L'\0') {
            EXPECT_EQ(reports[0].startup["startup_title"], probe_text(c.title));
        } else {
            // Without a flag that says what it is, the title is a new console's, which the
            // system may fill with the program's own path: not compared.
            reports[0].startup.erase("startup_title");
            reports[1].startup.erase("startup_title");
        }
        EXPECT_EQ(reports[1].startup, reports[0].startup);
    }
}

// The C runtime's block for the programs it starts (here one that lists no descriptor,
// with bytes after it) and a shortcut's hot key, which travels in place of standard input
// and so without standard handles: the application gets both as it gets them directly.
TEST(ChildLaunch, TheCRuntimesBlockAndTheHotKeyReachTheApplication) {
    std::wstring report_file = temp_path(L"paxolt-child-startup.txt");
    const struct {
        uint32_t hot_key;
        std::string reserved2;
    } cases[] = {
        {0, std::string("\0\0\0\0paxolt", 10)},
        {0x0641, ""},  // Ctrl+A
    };
    for (const auto& c : cases) {
        probe_report reports[2];
        const std::wstring programs[] = {test_binary_directory() + L"\\probe.exe", launcher(L"child_probe")};
        for (int i = 0; i < 2; ++i) {
            DeleteFileW(report_file.c_str());
            process_request request;
            request.command_line = quote_argument(programs[i]);
            request.environment = {{L"PROBE_OUTPUT", report_file}};
            request.hot_key = c.hot_key;
            request.reserved2 = c.reserved2;
            process_result result = run_process(request);
            ASSERT_TRUE(result.started);
            EXPECT_EQ(result.exit_code, 0u) << result.err;
            reports[i] = parse_report(read_file(report_file));
        }
        SCOPED_TRACE(c.hot_key);
        if (c.hot_key != 0) {
            // The flag arrives; the key itself Wine does not keep (it hands the program a
            // handle there, started directly as through the launcher), Windows does.
            EXPECT_EQ(reports[0].startup["startup_flags"], "0x200");
        } else {
            EXPECT_EQ(reports[0].startup["startup_reserved2"], "000000007061786f6c74");
        }
        reports[0].startup.erase("startup_title");
        reports[1].startup.erase("startup_title");
        EXPECT_EQ(reports[1].startup, reports[0].startup);
    }
    DeleteFileW(report_file.c_str());
}

// A console program packed into a graphical launcher (`--subsystem gui`), which has no
// console: the program runs without a console window, in a console of its own that has
// none, rather than with a window the system would open for it.
TEST(ChildLaunch, AConsoleProgramBehindAGraphicalLauncherHasNoConsoleWindow) {
    process_request request;
    request.command_line = quote_argument(launcher(L"child_console_gui")) + L" 4";
    request.environment = {{L"CONSOLE_APP_REPORT_CONSOLE", L"1"}};
    process_result result = run_process(request);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exit_code, 4u) << result.err;
    // The C runtime writes text.
    EXPECT_EQ(result.out, "console: yes, window: no\r\narg 1: 4\r\n");
    EXPECT_EQ(result.err, "console app done\r\n");
}

// Started as "tests\child_probe.exe" from the folder above the launcher's, with values of a
// run before it still in the environment.
TEST(ChildLaunch, TheChildSeesTheLauncherThroughItsEnvironmentAndRunsInItsDirectory) {
    std::wstring folder = test_binary_directory();
    std::wstring above = folder.substr(0, folder.find_last_of(L'\\'));
    std::wstring typed = folder.substr(above.size() + 1) + L"\\child_probe.exe";
    process_request request;
    request.application = launcher(L"child_probe");
    request.command_line = typed;
    request.directory = above;
    request.environment = {{L"PAXOLT_ONEFILE_PARENT", L"999999"},   {L"PAXOLT_ONEFILE_START", L"1"},
                           {L"PAXOLT_ONEFILE_TIME_US", L"000002"},  {L"PAXOLT_ONEFILE_RANDOM", L"abcdefghijk"},
                           {L"PAXOLT_ONEFILE_DIRECTORY", L"C:\\old"}, {L"PAXOLT_ORIGINAL_ARGV0", L"old.exe"}};
    process_result result = run_process(request);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exit_code, 0u) << result.err;
    probe_report report = parse_report(result.out);
    std::map<std::string, std::string> expected = {
        {"PAXOLT_ONEFILE_PARENT", std::to_string(result.process_id)},
        {"PAXOLT_ONEFILE_DIRECTORY", probe_text(folder)},
        {"PAXOLT_ORIGINAL_ARGV0", probe_text(typed)},
    };
    // Only the launcher's own variables: the starter may have others of the prefix (PAXOLT_BUILD).
    std::map<std::string, std::string> seen;
    for (const auto& [name, value] : report.environment) {
        if (name.rfind("PAXOLT_ONEFILE_", 0) == 0 || name == "PAXOLT_ORIGINAL_ARGV0") {
            seen[name] = value;
        }
    }
    EXPECT_EQ(seen, expected) << result.out;
    EXPECT_EQ(report.cwd, probe_text(above));
    // The first argument is the launcher's full path, not the name as typed.
    EXPECT_EQ(report.crt_argv, std::vector<std::string>{probe_text(launcher(L"child_probe"))});
    EXPECT_EQ(report.shell_argv, report.crt_argv);
}

// One random argument: pieces that the quoting must get right, in any order.
std::wstring random_argument(std::mt19937& random) {
    static const wchar_t* const pieces[] = {
        L"a", L"b", L"xyz", L" ", L"  ", L"\t", L"\"", L"\"\"", L"\\", L"\\\\", L"\\\\\\", L"\\\"", L"\\\\\"",
        L"\u00e9", L"\u4e2d", L"\U0001F600", L"\n", L"\v", L"=", L"'", L"^", L"%PATH%", L"&", L"|",
    };
    std::uniform_int_distribution<int> piece_count(0, 6);
    std::uniform_int_distribution<size_t> which(0, std::size(pieces) - 1);
    std::wstring argument;
    for (int n = piece_count(random); n > 0; --n) {
        argument += pieces[which(random)];
    }
    // Backslashes at the end, which the closing quote must not swallow.
    if (std::uniform_int_distribution<int>(0, 3)(random) == 0) {
        argument.append(std::uniform_int_distribution<size_t>(1, 4)(random), L'\\');
    }
    return argument;
}

// The oracle is the platform itself: the child's C runtime and CommandLineToArgvW must both
// give back every argument as the launcher got it, empty ones too. The launcher is started
// from a folder with a blank and a non-ASCII letter in its name.
TEST(ChildLaunch, RandomArgumentListsReachTheChildUnchanged) {
    unsigned seed = 20240611;
    if (const char* text = getenv("PAXOLT_QUOTING_SEED"); text != nullptr) {
        seed = static_cast<unsigned>(strtoul(text, nullptr, 10));
    }
    std::mt19937 random(seed);
    std::wstring folder = temp_path(L"paxolt child quoting \u00e9");
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring copy = folder + L"\\child_probe.exe";
    ASSERT_TRUE(CopyFileW(launcher(L"child_probe").c_str(), copy.c_str(), FALSE));

    for (int run = 0; run < 100; ++run) {
        std::vector<std::wstring> arguments(std::uniform_int_distribution<size_t>(0, 6)(random));
        for (std::wstring& argument : arguments) {
            argument = random_argument(random);
        }
        process_request request;
        request.command_line = quote_argument(copy);
        std::vector<std::string> expected = {probe_text(copy)};
        for (const std::wstring& argument : arguments) {
            request.command_line += L" " + quote_argument(argument);
            expected.push_back(probe_text(argument));
        }
        process_result result = run_process(request);
        ASSERT_TRUE(result.started);
        probe_report report = parse_report(result.out);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run) + ", command line " +
                     probe_text(request.command_line));
        ASSERT_EQ(result.exit_code, 0u) << result.err;
        ASSERT_EQ(report.crt_argv, expected);
        ASSERT_EQ(report.shell_argv, expected);
    }
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(folder.c_str());
}

// Empty arguments, alone, between others and last, reach the application through its
// launcher as they reach it started directly, through both splitters.
TEST(ChildLaunch, EmptyArgumentsArriveAsWhenStartedDirectly) {
    const struct {
        const wchar_t* arguments;
        std::vector<std::string> expected;  // after the program's own path
    } cases[] = {
        {L"\"\"", {""}},
        {L"a \"\" b", {"a", "", "b"}},
        {L"a \"\"", {"a", ""}},
        {L"\"\" \"\" x", {"", "", "x"}},
    };
    for (const auto& c : cases) {
        const std::wstring programs[] = {test_binary_directory() + L"\\probe.exe", launcher(L"child_probe")};
        for (const std::wstring& program : programs) {
            process_request request;
            request.command_line = quote_argument(program) + L" " + c.arguments;
            process_result result = run_process(request);
            ASSERT_TRUE(result.started);
            EXPECT_EQ(result.exit_code, 0u) << result.err;
            probe_report report = parse_report(result.out);
            std::vector<std::string> expected = {probe_text(program)};
            expected.insert(expected.end(), c.expected.begin(), c.expected.end());
            EXPECT_EQ(report.crt_argv, expected) << narrow(request.command_line);
            EXPECT_EQ(report.shell_argv, expected) << narrow(request.command_line);
        }
    }
}

// Each `\"` on the launcher's command line is one quote; the child's line writes it as
// `"\""`, two units more. 8000 of them fit the launcher's line but not the child's.
TEST(ChildLaunch, ACommandLineThatOutgrowsTheLimitStopsBeforeAnyChildStarts) {
    std::wstring report_file = temp_path(L"paxolt-child-too-long.txt");
    for (int quotes : {10, 8000}) {
        DeleteFileW(report_file.c_str());
        process_request request;
        request.command_line = quote_argument(launcher(L"child_probe"));
        for (int i = 0; i < quotes; ++i) {
            request.command_line += L" \\\"";
        }
        request.environment = {{L"PROBE_OUTPUT", report_file}};
        process_result result = run_process(request);
        ASSERT_TRUE(result.started);
        if (quotes == 10) {
            EXPECT_EQ(result.exit_code, 0u);
            EXPECT_EQ(parse_report(read_file(report_file)).crt_argv.size(), 11u);
        } else {
            EXPECT_EQ(result.exit_code, 3u);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, "");
            EXPECT_FALSE(file_exists(report_file)) << "a child was started";
        }
    }
    DeleteFileW(report_file.c_str());
}

std::string system_text(DWORD code) {
    char* text = nullptr;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code,
        0x409, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out(text, length);
    LocalFree(text);
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) {
        out.pop_back();
    }
    return out;
}

TEST(ChildLaunch, AMainExecutableThatIsNoImageIsTheLaunchError) {
    process_request request;
    request.command_line = quote_argument(launcher(L"child_not_an_image"));
    process_result result = run_process(request);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error, couldn't launch child ([Error 193] " + system_text(ERROR_BAD_EXE_FORMAT) + ")\n");
}

// The demo of examples/: its DLL is found beside it and its data file in the nested folder.
TEST(ChildLaunch, TheDemoApplicationFindsItsLibraryAndItsData) {
    process_request request;
    request.command_line = quote_argument(launcher(L"child_demo")) + L" one \"two words\"";
    process_result result = run_process(request);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exit_code, 2u) << "the demo exits with its number of arguments";
    EXPECT_NE(result.out.find("  [2] two words\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("greeting.dll says: Hello, demo! (greeting.dll, loaded from C:\\"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("data file says: This line comes from data\\messages\\hello.txt"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.err, "");
}

// The folder a probe below child-tests was unpacked to, as the probe writes text; "" if
// it was not there.
std::string unpacked_folder(const probe_report& report) {
    const std::string suffix = "\\\\child-tests\\\\probe.exe";
    const size_t at = report.module.size() - suffix.size();
    return report.module.size() > suffix.size() && report.module.substr(at) == suffix ? report.module.substr(0, at)
                                                                                       : "";
}

// A runtime's launcher: its child gets the fixed arguments, {APP_DIR} put in, between its
// first element and the user's arguments, as both splitters see them; its variables, in
// place of inherited ones; and its unpacked folder as its working directory.
TEST(ChildLaunch, FixedArgumentsVariablesAndTheFolderReachARuntimesChild) {
    process_request request;
    request.command_line = quote_argument(launcher(L"child_fixed")) + L" user \"two words\"";
    request.environment = {{L"PROBE_VAR_REPLACED", L"inherited"}, {L"PROBE_VAR_REMOVED", L"inherited"},
                           {L"PROBE_VAR_KEPT", L"inherited"}};
    process_result result = run_process(request);
    ASSERT_TRUE(result.started);
    ASSERT_EQ(result.exit_code, 0u) << result.err;
    probe_report report = parse_report(result.out);
    const std::string app_dir = unpacked_folder(report);
    ASSERT_FALSE(app_dir.empty()) << result.out;
    const std::vector<std::string> expected = {probe_text(launcher(L"child_fixed")),
                                               app_dir + "\\\\script.js",
                                               probe_text(L"two words \"quoted\" \\\"\\ end\\"),
                                               "",
                                               probe_text(L"{APP_DIR} {0} {\"a\": 1}"),
                                               "user",
                                               "two words"};
    EXPECT_EQ(report.crt_argv, expected) << result.out;
    EXPECT_EQ(report.shell_argv, expected) << result.out;
    std::map<std::string, std::string> seen;
    for (const auto& [name, value] : report.environment) {
        if (name.rfind("PROBE_VAR_", 0) == 0) {
            seen[name] = value;
        }
    }
    const std::map<std::string, std::string> variables = {
        {"PROBE_VAR_HOME", app_dir + "\\\\home"}, {"PROBE_VAR_REPLACED", "fixed"}, {"PROBE_VAR_KEPT", "inherited"}};
    EXPECT_EQ(seen, variables) << result.out;
    EXPECT_EQ(report.cwd, app_dir);
}

// Two launchers of one runtime and one folder, with other fixed arguments and working
// directories, started by turns: they share the unpacked folder, and neither takes it
// away from the other, so every start after the first finds it as it was left.
TEST(ChildLaunch, LaunchersOfOneRuntimeWithOtherArgumentsShareTheirFolderByTurns) {
    std::wstring above = test_binary_directory();
    above = above.substr(0, above.find_last_of(L'\\'));
    std::string module;
    std::wstring sentinel;
    for (int start = 0; start < 10; ++start) {
        const wchar_t* name = start % 2 == 0 ? L"child_fixed" : L"child_fixed_inherit";
        process_request request;
        request.command_line = quote_argument(launcher(name));
        request.directory = above;
        process_result result = run_process(request);
        ASSERT_TRUE(result.started);
        ASSERT_EQ(result.exit_code, 0u) << result.err;
        probe_report report = parse_report(result.out);
        SCOPED_TRACE(narrow(name) + ", start " + std::to_string(start));
        if (start == 0) {
            module = report.module;
            // A file of no build's: only a folder unpacked again or removed loses it.
            std::wstring path = widen(module);
            for (size_t at = path.find(L"\\\\"); at != std::wstring::npos; at = path.find(L"\\\\", at + 1)) {
                path.erase(at, 1);
            }
            sentinel = path.substr(0, path.find_last_of(L'\\')) + L"\\sentinel.txt";
            write_file(sentinel, "left by the test");
        }
        EXPECT_EQ(report.module, module);
        EXPECT_TRUE(file_exists(sentinel)) << "the folder was unpacked again or removed";
        EXPECT_EQ(report.crt_argv.size(), start % 2 == 0 ? 5u : 3u) << result.out;
        EXPECT_EQ(report.cwd, start % 2 == 0 ? unpacked_folder(report) : probe_text(above));
    }
    (void)DeleteFileW(sentinel.c_str());
}

}  // namespace
