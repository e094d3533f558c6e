// expand_path_spec and get_folder_path in this process: every key, letter case, braces,
// the room of the output, and the abnormal stop of a value that does not fit.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "base/wide_text.h"
#include "pathspec/path_spec.h"
#include "shared/path_spec_keys.h"
#include "tests/pathspec/spec_test_support.h"
#include "tests/support/run_process.h"

namespace {

struct spec_case {
    std::wstring spec;
    bool expanded;
    std::wstring output;  // what stands in the output afterwards, also after a failure
    uint64_t capacity = path_capacity;  // the output's room in units, its terminator included
};

void check_cases(const std::vector<spec_case>& cases) {
    for (const spec_case& c : cases) {
        expansion result = expand(c.spec, c.capacity);
        EXPECT_EQ(result.expanded, c.expanded) << narrow(c.spec.substr(0, 80)) << " in " << c.capacity;
        EXPECT_EQ(narrow(result.output), narrow(c.output)) << narrow(c.spec.substr(0, 80)) << " in " << c.capacity;
    }
}

// The run-scoped keys read these; pinned, their values are known.
class ExpandPathSpec : public testing::Test {
protected:
    scoped_environment parent{L"PAXOLT_ONEFILE_PARENT", L"4242"};
    scoped_environment start{L"PAXOLT_ONEFILE_START", L"133444555666777888"};
    scoped_environment time_us{L"PAXOLT_ONEFILE_TIME_US", L"000042"};
    scoped_environment random{L"PAXOLT_ONEFILE_RANDOM", L"Ab-_9zQ0xyE"};
};

TEST_F(ExpandPathSpec, EveryKeyGivesItsValue) {
    const system_values v = read_system_values();
    check_cases({
        {L"", true, L""},
        {L"C:\\plain\\text", true, L"C:\\plain\\text"},
        {L"{TEMP}", true, v.temp},
        {L"{PROGRAM}", true, v.program},
        {L"{PROGRAM_BASE}", true, v.program.substr(0, v.program.size() - 4)},
        {L"{PROGRAM_DIR}", true, v.program.substr(0, v.program.rfind(L'\\'))},
        {L"{PID}", true, L"4242"},
        {L"{HOME}", true, v.home},
        {L"{CACHE_DIR}", true, v.cache},
        {L"{COMPANY}", true, L"Quorlen, LLC"},
        {L"{PRODUCT}", true, L"Varnok"},
        {L"{VERSION}", true, L"1.4.0.0"},
        {L"{FILE_VERSION}", true, L"1.4.0.0"},
        {L"{PRODUCT_VERSION}", true, L"1.4.0.0"},
        {L"{RANDOM}", true, L"Ab-_9zQ0xyE"},
        {L"{TIME_US}", true, L"000042"},
        {L"{TIME}", true, L"133444555666777888"},
        // The launcher's default spec: one backslash between the folder and the rest.
        {L"{CACHE_DIR}\\Tembrine\\Runtime\\Varnok\\1.4.0", true, v.cache + L"\\Tembrine\\Runtime\\Varnok\\1.4.0"},
        {L"{PRODUCT}{VERSION}-{PID}", true, L"Varnok1.4.0.0-4242"},
        // Folder keys lose their own trailing backslash, never a literal one after them,
        // and other keys keep theirs.
        {L"{HOME}\\", true, v.home + L"\\"},
        {L"{TEMP}\\\\x", true, v.temp + L"\\\\x"},
        {L"\\\\{COMPANY}\\", true, L"\\\\Quorlen, LLC\\"},
    });
}

TEST_F(ExpandPathSpec, KeyNamesFoldOnlyAsciiLetterCase) {
    const system_values v = read_system_values();
    check_cases({
        {L"{home}", true, v.home},
        {L"{Home}", true, v.home},
        {L"{cache_dir}", true, v.cache},
        {L"{Program_Base}", true, v.program.substr(0, v.program.size() - 4)},
        {L"{tImE_uS}", true, L"000042"},
        {L"{pid}", true, L"4242"},
        // The whole name must match.
        {L"x{HOM}", false, L"x"},
        {L"x{HOMEE}", false, L"x"},
        {L"x{ HOME}", false, L"x"},
        {L"x{TIME_}", false, L"x"},
        // No folding outside ASCII: long s (U+017F) and fullwidth H are not S and H.
        {L"x{PROGRAM_BA\u017fE}", false, L"x"},
        {L"x{\uff28OME}", false, L"x"},
    });
}

TEST_F(ExpandPathSpec, BracesOpenRestartCloseAndDangle) {
    const system_values v = read_system_values();
    const std::wstring longest_name(path_spec_key_name_limit, L'x');
    check_cases({
        {L"{}", false, L""},
        {L"a{NOPE}b", false, L"a"},
        // A second '{' starts the name again; a key open at the end is dropped.
        {L"x{AB{HOME}", true, L"x" + v.home},
        {L"{{HOME}", true, v.home},
        {L"ab{TEMP", true, L"ab"},
        {L"ab{", true, L"ab"},
        {L"{HOME}\\{", true, v.home + L"\\"},
        // A '}' that closes no key is refused.
        {L"}", false, L""},
        {L"a}b", false, L"a"},
        {L"{HOME}}", false, v.home},
        {L"{PID}x}", false, L"4242x"},
        // Names longer than any key: up to the limit they are unknown, beyond it refused
        // outright, even if a later '{' would start a new name.
        {L"a{" + longest_name + L"}", false, L"a"},
        {L"a{" + longest_name + L"{HOME}", true, L"a" + v.home},
        {L"a{" + longest_name + L"x{HOME}", false, L"a"},
        {L"a{" + std::wstring(40000, L'x') + L"}", false, L"a"},
    });
}

TEST_F(ExpandPathSpec, LiteralTextFillsTheRoomThenFailsSoftly) {
    const std::wstring full(path_capacity - 1, L'a');
    check_cases({
        {full, true, full},
        // One more unit has no room: false, with everything before it in the output.
        {full + L"b", false, full},
        // The same in rooms of a few units.
        {L"", true, L"", 1},
        {L"a", false, L"", 1},
        {L"ab", true, L"ab", 3},
        {L"abc", false, L"ab", 3},
        // A value that just fits, then a literal without room.
        {L"{PRODUCT}", true, L"Varnok", 7},
        {L"{PRODUCT}x", false, L"Varnok", 7},
        // A key left open needs no room.
        {L"ab{PRODUCT", true, L"ab", 3},
        {L"{ANYTHING", true, L"", 1},
    });
}

TEST(ExpandPathSpecDeathTest, AValueThatDoesNotFitIsTheAbnormalStop) {
    scoped_environment parent{L"PAXOLT_ONEFILE_PARENT", L"4242"};
    scoped_environment random{L"PAXOLT_ONEFILE_RANDOM", nullptr};
    const system_values v = read_system_values();
    // Each spec needs exactly `needed` units with the terminator: that many expand, one
    // fewer stops the process at once, with nothing written and status 3.
    struct {
        std::wstring spec;
        uint64_t needed;
    } cases[] = {
        {L"{COMPANY}", 13},
        {L"ab{VERSION}", 10},
        {L"{PID}", 5},
        {L"{RANDOM}", 12},
        {L"{HOME}", v.home.size() + 1},
        {L"x{CACHE_DIR}", v.cache.size() + 2},
        // The system's folder comes with its trailing backslash, which needs room first.
        {L"{TEMP}", v.temp.size() + 2},
        // The module path comes whole or not at all; the derived keys expand it first.
        {L"{PROGRAM}", v.program.size() + 1},
        {L"{PROGRAM_BASE}", v.program.size() + 1},
        {L"ab{PROGRAM_DIR}", v.program.size() + 3},
    };
    for (const auto& c : cases) {
        expansion fits = expand(c.spec, c.needed);
        EXPECT_TRUE(fits.expanded) << narrow(c.spec);
        EXPECT_EXIT(expand(c.spec, c.needed - 1), testing::ExitedWithCode(3), "^$") << narrow(c.spec);
    }
}

TEST_F(ExpandPathSpec, TempAtTheRootOfADriveIsTheDriveAlone) {
    scoped_environment tmp{L"TMP", L"C:\\"};
    scoped_environment temp{L"TEMP", L"C:\\"};
    wchar_t system_temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, system_temp), 0u);
    ASSERT_STREQ(system_temp, L"C:\\");
    check_cases({
        {L"{TEMP}", true, L"C:"},
        {L"{TEMP}\\app", true, L"C:\\app"},
        {L"{temp}{TEMP}", true, L"C:C:"},
    });
}

TEST(GetFolderPath, AppendsTheFolderOrNothing) {
    wchar_t profile[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile), S_OK);
    std::vector<wchar_t> text(path_capacity, L'#');
    wcscpy(text.data(), L"pre:");
    EXPECT_TRUE(get_folder_path(text.data(), CSIDL_PROFILE, path_capacity));
    EXPECT_EQ(std::wstring(text.data()), std::wstring(L"pre:") + profile);

    // A folder number the shell does not know: false, and the text stays as it was.
    wcscpy(text.data(), L"pre:");
    EXPECT_FALSE(get_folder_path(text.data(), 0x7F, path_capacity));
    EXPECT_STREQ(text.data(), L"pre:");
}

TEST(GetFolderPathDeathTest, AFolderThatDoesNotFitIsTheAbnormalStop) {
    wchar_t profile[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile), S_OK);
    // The capacity counts from the text's start, so "pre:" takes four units of it.
    const uint64_t needed = 4 + wcslen(profile) + 1;
    EXPECT_EXIT(
        {
            std::vector<wchar_t> text(needed, L'#');
            wcscpy(text.data(), L"pre:");
            (void)get_folder_path(text.data(), CSIDL_PROFILE, needed - 1);
        },
        testing::ExitedWithCode(3), "^$");
}

}  // namespace
