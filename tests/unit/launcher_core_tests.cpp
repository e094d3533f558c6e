// The launcher core's own routines: fatal reporting, environment, bounded text.
#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

#include "base/environment.h"
#include "base/fatal.h"
#include "base/wide_text.h"
#include "base/paths.h"

TEST(TrimLineBreaks, RemovesOnlyTrailingBreaks) {
    struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"Access is denied.\r\n", "Access is denied."},
        {"text\n\r\n\r", "text"},
        {"\r\n\r\n", ""},
        {"keeps. \r\n", "keeps. "},
        {"inner\r\nbreak", "inner\r\nbreak"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char buffer[64];
        strcpy(buffer, c.input);
        trim_line_breaks(buffer, strlen(buffer));
        EXPECT_STREQ(buffer, c.expected) << "input: " << c.input;
    }
}

TEST(FatalDeathTest, SystemErrorLineAndStatus) {
    EXPECT_EXIT(fatal_launch_error(2), testing::ExitedWithCode(2),
                "^Error, couldn't launch child \\(\\[Error 2\\] .*\\S\\)\n$");
    EXPECT_EXIT(fatal_system_error("msg", 0xC0000005u), testing::ExitedWithCode(2),
                "^msg \\(\\[Error -1073741819\\] .*\\)\n$");
    EXPECT_EXIT(fatal_open_error(L"C:\\t\\a b.txt"), testing::ExitedWithCode(2),
                "^Error, failed to open 'C:\\\\t\\\\a b.txt' for writing.\n$");
    EXPECT_EXIT(fatal_spec_error(L"{NOPE}\\x"), testing::ExitedWithCode(3),
                "^Error, couldn't runtime expand spec '\\{NOPE\\}\\\\x'.\n$");
}

TEST(FatalDeathTest, UnpackErrorUsesTheLastSystemError) {
    EXPECT_EXIT(
        {
            SetLastError(ERROR_DISK_FULL);
            fatal_unpack_error();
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
