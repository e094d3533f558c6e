// The run-scoped keys in this process: how each value is made, kept in its variable and
// found there again, and the digit test of PID.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>

#include "pathspec/run_scoped.h"
#include "tests/pathspec/spec_test_support.h"
#include "tests/support/run_process.h"

namespace {

const std::wstring alphabet = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int64_t system_time_count() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

bool all_ascii_digits(const std::wstring& text) {
    return !text.empty() && text.find_first_not_of(L"0123456789") == std::wstring::npos;
}

TEST(RandomName, SeedGivesTheXorshiftBytesInBase64url) {
    // Expected names: the generator's eight bytes encoded by Python's base64.urlsafe_b64encode.
    struct {
        uint32_t seed;
        const wchar_t* name;
    } cases[] = {
        {1, L"IQHFT9HQGrI"},  // bytes 21 01 C5 4F D1 D0 1A B2
        {0, L"IQHFT9HQGrI"},  // zero would never leave zero, so it counts as 1
        {0xFFFFFFFFu, L"H_9D2pHssPs"},
        {0x80000000u, L"AIRIlEGeIMI"},
        {0x12345678u, L"paPEmIhNHSk"},
    };
    for (const auto& c : cases) {
        wchar_t name[random_name_capacity];
        random_name_from_seed(c.seed, name);
        EXPECT_STREQ(name, c.name) << "seed " << c.seed;
    }
}

TEST(RandomName, FreshNamesAreElevenAlphabetUnitsEndingInAMultipleOfFour) {
    std::set<std::wstring> names;
    for (int i = 0; i < 200; ++i) {
        wchar_t name[random_name_capacity];
        make_random_name(name);
        std::wstring text = name;
        ASSERT_EQ(text.size(), 11u) << narrow(text);
        ASSERT_EQ(text.find_first_not_of(alphabet), std::wstring::npos) << narrow(text);
        // The last unit carries four bits and two zero bits.
        EXPECT_EQ(alphabet.find(text.back()) % 4, 0u) << narrow(text);
        names.insert(text);
    }
    // The seed follows the performance counter; calls within one tick may share a name.
    EXPECT_GT(names.size(), 1u);
}

TEST(TimeUs, IsTheMicrosecondAsSixDigits) {
    struct {
        int64_t count;
        const wchar_t* text;
    } cases[] = {
        {0, L"000000"},
        {9, L"000000"},
        {420, L"000042"},
        {10 * (1000000LL * 7 + 42) + 9, L"000042"},
        {9999999, L"999999"},
        {10000000, L"000000"},
        {133444555666777888LL, L"677788"},
        {INT64_MAX, L"477580"},
    };
    for (const auto& c : cases) {
        wchar_t text[time_us_capacity];
        format_time_us(c.count, text);
        EXPECT_STREQ(text, c.text) << c.count;
    }
}

struct kept_key {
    const wchar_t* spec;
    const wchar_t* variable;
    bool (*fresh_value_is_valid)(const std::wstring&);
};

bool valid_time(const std::wstring& text) {
    if (!all_ascii_digits(text) || text[0] == L'0' || text.size() != 18) {
        return false;
    }
    // Within a minute of the clock.
    int64_t difference = system_time_count() - _wtoi64(text.c_str());
    return difference >= 0 && difference < 600000000LL;
}

bool valid_time_us(const std::wstring& text) { return all_ascii_digits(text) && text.size() == 6; }

bool valid_random(const std::wstring& text) {
    return text.size() == 11 && text.find_first_not_of(alphabet) == std::wstring::npos;
}

const kept_key kept_keys[] = {
    {L"{TIME}", L"PAXOLT_ONEFILE_START", valid_time},
    {L"{TIME_US}", L"PAXOLT_ONEFILE_TIME_US", valid_time_us},
    {L"{RANDOM}", L"PAXOLT_ONEFILE_RANDOM", valid_random},
};

TEST(RunScoped, FirstUseMakesTheValueAndKeepsItForEveryLaterUse) {
    for (const kept_key& k : kept_keys) {
        // Unset and empty are the same: a fresh value, stored in the variable.
        for (const wchar_t* before : {static_cast<const wchar_t*>(nullptr), L""}) {
            scoped_environment reset{k.variable, before};
            expansion first = expand(k.spec);
            ASSERT_TRUE(first.expanded) << narrow(k.spec);
            EXPECT_TRUE(k.fresh_value_is_valid(first.output)) << narrow(k.spec) << ": " << narrow(first.output);
            EXPECT_EQ(variable(k.variable), first.output) << narrow(k.spec);
            // Every later use, in one spec or the next, gives the same value.
            expansion again = expand(std::wstring(k.spec) + L"\\" + k.spec);
            EXPECT_EQ(again.output, first.output + L"\\" + first.output) << narrow(k.spec);
        }
    }
}

TEST(RunScoped, AValueAlreadyThereIsUsedUnchanged) {
    for (const kept_key& k : kept_keys) {
        for (const wchar_t* before : {L"x", L" any text, \u00fc{}\\ ", L"-12", L"ends in\\"}) {
            scoped_environment preset{k.variable, before};
            expansion result = expand(std::wstring(L"<") + k.spec + L">");
            EXPECT_TRUE(result.expanded) << narrow(k.spec);
            EXPECT_EQ(result.output, std::wstring(L"<") + before + L">") << narrow(k.spec);
            EXPECT_EQ(variable(k.variable), before) << narrow(k.spec);
        }
    }
}

TEST(RunScoped, ProcessIdComesFromTheParentVariableOrTheProcess) {
    const std::wstring own = std::to_wstring(GetCurrentProcessId());
    struct {
        const wchar_t* parent;  // nullptr: unset
        std::wstring expected;
    } cases[] = {
        {L"4242", L"4242"},
        {L"0012", L"0012"},
        // The runtime's digit class also holds superscript and other scripts' digits.
        {L"4\u00b2\u00b9", L"4\u00b2\u00b9"},
        {L"\u0661\u0662", L"\u0661\u0662"},
        // Unset or empty: this process's id, and the variable is left as it was.
        {nullptr, own},
        {L"", own},
    };
    for (const auto& c : cases) {
        scoped_environment parent{L"PAXOLT_ONEFILE_PARENT", c.parent};
        auto before = variable(L"PAXOLT_ONEFILE_PARENT");
        expansion result = expand(L"{PID}");
        EXPECT_TRUE(result.expanded);
        EXPECT_EQ(result.output, c.expected);
        EXPECT_EQ(variable(L"PAXOLT_ONEFILE_PARENT"), before);
    }
}

TEST(RunScopedDeathTest, AParentWithANonDigitIsTheAbnormalStop) {
    for (const wchar_t* parent : {L"12a4", L"x", L" 12", L"12 ", L"-1", L"+1", L"1.0", L"\uff21"}) {
        scoped_environment set{L"PAXOLT_ONEFILE_PARENT", parent};
        EXPECT_EXIT(expand(L"{PID}"), testing::ExitedWithCode(3), "^$") << narrow(parent);
    }
}

}  // namespace
