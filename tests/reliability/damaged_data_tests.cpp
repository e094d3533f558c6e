// The damaged attached data corpus (damaged_cases.txt), replayed on every run: each
// launcher ends with its exact streams and status, within a time limit, and writes only
// below its own target; one that fails leaves there no file that is not right.
#include <gtest/gtest.h>

#include "tests/reliability/reliability_support.h"

namespace {

struct damaged_case {
    std::string name;
    uint32_t status;
    std::string out;
    std::string err;
    bool intact_starts;   // the intact launcher is started next in the same folder
    bool writes_nothing;  // not even the target folder is made
};

std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == '\\')) {
            out += text[++i] == 'n' ? '\n' : '\\';
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::vector<damaged_case> read_cases() {
    std::vector<damaged_case> cases;
    for (table_row& row : read_case_table(L"reliability_damaged_cases.txt")) {
        std::vector<std::string>& columns = row.columns;
        columns.resize(6);
        cases.push_back({columns[0], static_cast<uint32_t>(std::stoul(columns[2])), unescape(columns[3]),
                         unescape(columns[4]), columns[5] == "intact starts", columns[5] == "writes nothing"});
    }
    return cases;
}

void expect_outcome(const damaged_case& c, const process_result& result, const std::wstring& target) {
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, c.status);
    EXPECT_EQ(result.out, replace_all(c.out, "{dir}", narrow(target)));
    EXPECT_EQ(result.err, replace_all(c.err, "{dir}", narrow(target)));
}

TEST(DamagedAttachedData, EachCaseEndsWithItsExactOutcome) {
    std::vector<damaged_case> cases = read_cases();
    ASSERT_FALSE(cases.empty()) << "reliability_damaged_cases.txt is missing";
    ASSERT_EQ(cases.front().name, "intact");
    // The right files, as the intact launcher writes them.
    std::wstring reference = fresh_folder(L"reliability-work", L"damaged-reference");
    expect_outcome(cases.front(), run_launcher(L"damaged_intact", reference, 30000), reference + L"\\app");
    std::map<std::wstring, tree_entry> right = snapshot(reference + L"\\app");
    for (const damaged_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring work = fresh_folder(L"reliability-work", L"damaged-" + widen(c.name));
        std::wstring target = work + L"\\app";
        expect_outcome(c, run_launcher(L"damaged_" + widen(c.name), work, 30000), target);
        for (const auto& [relative, entry] : snapshot(work)) {
            EXPECT_EQ(relative.rfind(L"app", 0), 0u) << narrow(relative) << " written outside the target";
            EXPECT_FALSE(c.writes_nothing) << narrow(relative) << " written";
        }
        if (!c.intact_starts) {
            continue;
        }
        // Its records are the intact launcher's: each file left is one of them, right. Then
        // the intact launcher starts there as on an empty folder.
        for (const auto& [relative, entry] : snapshot(target)) {
            auto found = right.find(relative);
            EXPECT_TRUE(found != right.end() && found->second.folder == entry.folder &&
                        (entry.folder || (found->second.size == entry.size && found->second.crc == entry.crc)))
                << narrow(relative) << " left, and it is not the application's";
        }
        expect_outcome(cases.front(), run_launcher(L"damaged_intact", work, 30000), target);
    }
}

}  // namespace
