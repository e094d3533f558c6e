// The ground floor's own routines: fatal reporting and the text writer, environment,
// bounded text and decimals, full paths and the launcher's path.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "base/environment.h"
#include "base/fatal.h"
#include "base/paths.h"
#include "base/wide_text.h"
#include "base/write_text.h"
#include "tests/support/files.h"
#include "tests/support/run_process.h"

namespace {

TEST(TrimLineBreaks, RemovesOnlyTrailingBreaks) {
    struct {
        const wchar_t* input;
        const wchar_t* expected;
    } cases[] = {
        {L"Access is denied.\r\n", L"Access is denied."},
        {L"text\n\r\n\r", L"text"},
        {L"\r\n\r\n", L""},
        {L"keeps. \r\n", L"keeps. "},
        {L"inner\r\nbreak", L"inner\r\nbreak"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        wchar_t buffer[64];
        wcscpy(buffer, c.input);
        trim_line_breaks(buffer, wcslen(buffer));
        EXPECT_STREQ(buffer, c.expected) << "input: " << narrow(c.input);
    }
}

// Where a death test's child writes its standard output: a file of its own, which the
// parent reads once the child has ended.
std::wstring standard_output_file(int index) {
    return test_binary_directory() + L"\\fatal_stdout_" + std::to_wstring(index) + L".txt";
}

void route_standard_output_to(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    (void)SetStdHandle(STD_OUTPUT_HANDLE, file);
}

// The launcher's failure table: every routine that writes a line, each line exactly on
// standard error (which death tests match) with its status, and nothing on standard
// output, which is the application's.
TEST(FatalDeathTest, EveryFailureLineGoesToStandardErrorWithItsStatusAndNoneToStandardOutput) {
    struct failure_case {
        const char* routine;
        void (*fail)();
        int status;
        const char* line;  // a regular expression for the whole of standard error
    };
    const failure_case cases[] = {
        {"fatal_error", [] { fatal_error(L"Error, failed to register signal handler."); }, 2,
         "^Error, failed to register signal handler.\n$"},
        {"fatal_header_error", [] { fatal_header_error(); }, 2, "^Error, couldn't find attached data header.\n$"},
        {"fatal_decode_error", [] { fatal_decode_error(); }, 2, "^Error, couldn't decode attached data.\n$"},
        {"fatal_out_of_memory", [] { fatal_out_of_memory(); }, 2, "^Error, couldn't allocate memory.\n$"},
        {"fatal_system_error", [] { fatal_system_error(L"msg", 0xC0000005u); }, 2,
         "^msg \\(\\[Error -1073741819\\] .*\\)\n$"},
        {"report_system_error, then exit",
         [] {
             report_system_error(L"msg", ERROR_ACCESS_DENIED);
             exit(2);
         },
         2, "^msg \\(\\[Error 5\\] .*\\S\\)\n$"},
        {"fatal_unpack_error", [] { fatal_unpack_error(ERROR_DISK_FULL); }, 2,
         "^Error, couldn't unpack file to target path. \\(\\[Error 112\\] .+\\)\n$"},
        {"fatal_launch_error", [] { fatal_launch_error(2); }, 2,
         "^Error, couldn't launch child \\(\\[Error 2\\] .*\\S\\)\n$"},
        // The lines that name a path: each ends in its own way, with the system's reason or without.
        {"fatal_open_error", [] { fatal_open_error(L"C:\\t\\a b.txt", ERROR_DIR_NOT_EMPTY); }, 2,
         "^Error, failed to open 'C:\\\\t\\\\a b.txt' for writing. \\(\\[Error 145\\] .+\\)\n$"},
        {"fatal_folder_error", [] { fatal_folder_error(L"C:\\t\\data", ERROR_ALREADY_EXISTS); }, 2,
         "^Error, failed to create folder 'C:\\\\t\\\\data'. \\(\\[Error 183\\] .+\\)\n$"},
        {"fatal_link_error", [] { fatal_link_error(L"C:\\t\\data"); }, 2,
         "^Error, refused to write through the link 'C:\\\\t\\\\data'.\n$"},
        {"fatal_target_path_error", [] { fatal_target_path_error(L"C:\\t", L"d\\f.txt"); }, 2,
         "^Error, target path 'C:\\\\t\\\\d\\\\f.txt' is too long.\n$"},
        {"fatal_spec_error", [] { fatal_spec_error(L"{NOPE}\\x"); }, 3,
         "^Error, couldn't runtime expand spec '\\{NOPE\\}\\\\x'.\n$"},
    };
    // A death test's child runs the test from its start up to its own case: nothing before
    // the last case deletes a file, so that no child takes away what the parent reads.
    int index = 0;
    for (const failure_case& c : cases) {
        std::wstring output = standard_output_file(index++);
        EXPECT_EXIT(
            {
                route_standard_output_to(output);
                c.fail();
            },
            testing::ExitedWithCode(c.status), c.line)
            << c.routine;
        std::string written = "(never written)";
        EXPECT_TRUE(read_whole_file(output, written)) << c.routine << ": the child never ran";
        EXPECT_EQ(written, "") << c.routine << " wrote on standard output";
    }
    for (int i = 0; i < index; ++i) {
        (void)DeleteFileW(standard_output_file(i).c_str());
    }
}

TEST(FatalDeathTest, UnpackErrorCarriesTheCodeItIsGiven) {
    // A last error set meanwhile is not what the line reports: the caller's code is.
    EXPECT_EXIT(
        {
            SetLastError(ERROR_ACCESS_DENIED);
            fatal_unpack_error(ERROR_DISK_FULL);
        },
        testing::ExitedWithCode(2), "^Error, couldn't unpack file to target path. \\(\\[Error 112\\] .+\\)\n$");
}

TEST(FatalDeathTest, AbnormalStopIsStatusThreeAndSilent) {
    EXPECT_EXIT(
        {
            fprintf(stdout, "buffered, never flushed");
            abnormal_stop();
        },
        testing::ExitedWithCode(3), "^$");
}

enum class sink { pipe, file };

// What write_text puts on a pipe given as this process's standard error, or in a file given
// as its standard output.
std::string written_to(sink kind, const std::vector<std::wstring>& parts) {
    std::vector<const wchar_t*> pointers;
    for (const std::wstring& part : parts) {
        pointers.push_back(part.c_str());
    }
    std::string received;
    if (kind == sink::pipe) {
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        EXPECT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
        // Read alongside, so that a text larger than the pipe's buffer does not block the writer.
        std::thread reader([&] {
            char buffer[4096];
            DWORD got = 0;
            while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
                received.append(buffer, got);
            }
        });
        HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
        SetStdHandle(STD_ERROR_HANDLE, write_end);
        write_text(standard_stream::error, pointers.data(), pointers.size());
        SetStdHandle(STD_ERROR_HANDLE, saved);
        CloseHandle(write_end);
        reader.join();
        CloseHandle(read_end);
    } else {
        std::wstring path = test_binary_directory() + L"\\write_text_sink.txt";
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
        SetStdHandle(STD_OUTPUT_HANDLE, file);
        write_text(standard_stream::output, pointers.data(), pointers.size());
        SetStdHandle(STD_OUTPUT_HANDLE, saved);
        CloseHandle(file);
        EXPECT_TRUE(read_whole_file(path, received));
        DeleteFileW(path.c_str());
    }
    return received;
}

TEST(WriteText, PipesAndFilesGetUtf8OfTheWholeText) {
    std::wstring long_text;
    std::string long_expected;
    // Far more than one piece of output, with pairs falling on every kind of boundary.
    for (int i = 0; i < 2000; ++i) {
        long_text += L"\u00fc\U0001F600";
        long_expected += u8"\u00fc\U0001F600";
    }
    const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD
    struct {
        const char* what;
        std::vector<std::wstring> parts;
        std::string expected;
    } cases[] = {
        {"a message naming a path in several scripts",
         {L"Error, failed to open '", L"Z:\\J\u00fcrgen \u65e5\u672c \U0001F600\\app.exe", L"' for writing.\n"},
         u8"Error, failed to open 'Z:\\J\u00fcrgen \u65e5\u672c \U0001F600\\app.exe' for writing.\n"},
        {"the edges of each sequence length",
         {L"\u007f\u0080\u07ff\u0800\uffff\U00010000\U0010ffff"},
         u8"\u007f\u0080\u07ff\u0800\uffff\U00010000\U0010ffff"},
        {"a pair split between two parts", {L"\xD83D", L"\xDE00"}, u8"\U0001F600"},
        {"halves without their other half",
         {L"a\xD800" L"b", L"\xDC00" L"c", L"d\xD800"},
         "a" + replacement + "b" + replacement + "cd" + replacement},
        {"line ends as they stand", {L"one\n", L"two\r\n"}, "one\ntwo\r\n"},
        {"nothing at all", {L"", L""}, ""},
        {"longer than one piece", {long_text, L"\n"}, long_expected + "\n"},
    };
    for (sink kind : {sink::pipe, sink::file}) {
        for (const auto& c : cases) {
            EXPECT_EQ(written_to(kind, c.parts), c.expected)
                << c.what << (kind == sink::pipe ? ", to a pipe" : ", to a file");
        }
    }
}

TEST(FormatDecimal, SignOnlyWhenNegativeAndNoLeadingZeros) {
    struct {
        int64_t value;
        const wchar_t* expected;
    } cases[] = {
        {0, L"0"},
        {7, L"7"},
        {-1, L"-1"},
        {4242, L"4242"},
        {4294967295, L"4294967295"},
        {-1073741819, L"-1073741819"},
        {INT64_MAX, L"9223372036854775807"},
        {INT64_MIN, L"-9223372036854775808"},
    };
    for (const auto& c : cases) {
        wchar_t text[decimal_capacity];
        format_decimal(c.value, text);
        EXPECT_STREQ(text, c.expected) << c.value;
    }
}

TEST(Environment, EmptyCountsAsUnsetAndValuesRoundTrip) {
    unset_environment_value("PAXOLT_TEST_VALUE");
    EXPECT_EQ(get_environment_value("PAXOLT_TEST_VALUE"), nullptr);
    SetEnvironmentVariableW(L"PAXOLT_TEST_VALUE", L"");
    EXPECT_EQ(get_environment_value("PAXOLT_TEST_VALUE"), nullptr);
    set_environment_value("PAXOLT_TEST_VALUE", L"C:\\Pfad \u00fcber");
    wchar_t* value = get_environment_value("PAXOLT_TEST_VALUE");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, L"C:\\Pfad \u00fcber");
    unset_environment_value("PAXOLT_TEST_VALUE");
    EXPECT_EQ(GetEnvironmentVariableW(L"PAXOLT_TEST_VALUE", nullptr, 0), 0u);
}

TEST(EnvironmentDeathTest, NamesUpTo39CharactersWiden) {
    wchar_t wide[variable_name_capacity];
    widen_name("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABC", wide);
    EXPECT_STREQ(wide, L"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABC");
    EXPECT_EXIT(widen_name("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCD", wide), testing::ExitedWithCode(3), "^$");
}

TEST(WideTextDeathTest, AppendStopsWhenOnlyTheTerminatorIsLeft) {
    wchar_t buffer[4] = L"a";
    append_bounded(buffer, 4, L"bc");
    EXPECT_STREQ(buffer, L"abc");
    append_bounded(buffer, 4, L"");
    EXPECT_EXIT(append_bounded(buffer, 4, L"d"), testing::ExitedWithCode(3), "^$");
}

TEST(MakeFullPath, ResolvesAgainstTheCurrentDirectory) {
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    wchar_t path[path_capacity] = L"sub/./x/../y";
    make_full_path(path, path_capacity);
    std::wstring expected = std::wstring(cwd) + (cwd[wcslen(cwd) - 1] == L'\\' ? L"" : L"\\") + L"sub\\y";
    EXPECT_STREQ(path, expected.c_str());
}

TEST(MakeFullPathDeathTest, TooLongIsTheAbnormalStop) {
    wchar_t path[path_capacity];
    wcscpy(path, std::wstring(4090, L'a').c_str());
    EXPECT_EXIT(make_full_path(path, path_capacity), testing::ExitedWithCode(3), "^$");
}

// A folder's trailing separators go, a root's own stays; a name is then joined with one
// backslash, never two.
TEST(FolderPaths, TrailingSeparatorsGoAndNamesJoinWithOneBackslash) {
    const struct {
        const wchar_t* folder;
        const wchar_t* trimmed;
    } cases[] = {
        {L"C:\\Tools\\App\\", L"C:\\Tools\\App"},
        {L"C:\\Tools\\App\\\\\\", L"C:\\Tools\\App"},
        {L"C:\\Tools\\App", L"C:\\Tools\\App"},
        {L"D:\\", L"D:\\"},
        {L"D:\\\\", L"D:\\"},
        {L"\\\\?\\D:\\", L"\\\\?\\D:\\"},
        {L"\\\\?\\C:\\x\\\\", L"\\\\?\\C:\\x"},
        {L"\\\\server\\share\\", L"\\\\server\\share\\"},
        {L"\\\\server\\share\\app\\", L"\\\\server\\share\\app"},
        {L"\\\\?\\UNC\\server\\share\\\\", L"\\\\?\\UNC\\server\\share\\"},
    };
    for (const auto& c : cases) {
        wchar_t path[64];
        wcscpy(path, c.folder);
        trim_trailing_separators(path);
        EXPECT_STREQ(path, c.trimmed) << narrow(c.folder);
        wchar_t joined[64];
        ASSERT_TRUE(join_path(joined, 64, path, L"main.exe"));
        std::wstring expected = std::wstring(c.trimmed) + (path[wcslen(path) - 1] == L'\\' ? L"" : L"\\") + L"main.exe";
        EXPECT_STREQ(joined, expected.c_str()) << narrow(c.folder);
        EXPECT_EQ(wcsstr(joined + 2, L"\\\\"), nullptr) << narrow(c.folder);
    }
    // In place, and exactly at the capacity: "C:\a" and "\b" need 7 units with the NUL.
    wchar_t path[7] = L"C:\\a";
    EXPECT_FALSE(join_path(path, 6, path, L"b"));
    EXPECT_STREQ(path, L"C:\\a");
    ASSERT_TRUE(join_path(path, 7, path, L"b"));
    EXPECT_STREQ(path, L"C:\\a\\b");
}

TEST(LauncherPath, IsTheModulePathAndStaysCached) {
    wchar_t module[MAX_PATH];
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    const wchar_t* first = get_launcher_path();
    EXPECT_STREQ(first, module);
    EXPECT_EQ(get_launcher_path(), first);
}

}  // namespace
