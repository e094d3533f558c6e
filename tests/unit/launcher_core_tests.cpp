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

TEST(FatalDeathTest, SystemErrorLineAndStatus) {
    EXPECT_EXIT(fatal_launch_error(2), testing::ExitedWithCode(2),
                "^Error, couldn't launch child \\(\\[Error 2\\] .*\\S\\)\n$");
    EXPECT_EXIT(fatal_system_error(L"msg", 0xC0000005u), testing::ExitedWithCode(2),
                "^msg \\(\\[Error -1073741819\\] .*\\)\n$");
    // The lines that name a path: each ends in its own way, with the system's reason or without.
    EXPECT_EXIT(fatal_open_error(L"C:\\t\\a b.txt", ERROR_DIR_NOT_EMPTY), testing::ExitedWithCode(2),
                "^Error, failed to open 'C:\\\\t\\\\a b.txt' for writing. \\(\\[Error 145\\] .+\\)\n$");
    EXPECT_EXIT(fatal_folder_error(L"C:\\t\\data", ERROR_ALREADY_EXISTS), testing::ExitedWithCode(2),
                "^Error, failed to create folder 'C:\\\\t\\\\data'. \\(\\[Error 183\\] .+\\)\n$");
    EXPECT_EXIT(fatal_link_error(L"C:\\t\\data"), testing::ExitedWithCode(2),
                "^Error, refused to write through the link 'C:\\\\t\\\\data'.\n$");
    EXPECT_EXIT(fatal_target_path_error(L"C:\\t", L"d\\f.txt"), testing::ExitedWithCode(2),
                "^Error, target path 'C:\\\\t\\\\d\\\\f.txt' is too long.\n$");
    EXPECT_EXIT(fatal_spec_error(L"{NOPE}\\x"), testing::ExitedWithCode(3),
                "^Error, couldn't runtime expand spec '\\{NOPE\\}\\\\x'.\n$");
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

TEST(LauncherPath, IsTheModulePathAndStaysCached) {
    wchar_t module[MAX_PATH];
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    const wchar_t* first = get_launcher_path();
    EXPECT_STREQ(first, module);
    EXPECT_EQ(get_launcher_path(), first);
}

}  // namespace
