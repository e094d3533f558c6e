// The damaged attached data corpus (damaged_cases.txt), replayed on every run: each
// launcher ends with its exact streams and status, within a time limit, and writes only
// below its own target.
#include <gtest/gtest.h>

#include "tests/reliability/reliability_support.h"

namespace {

struct damaged_case {
    std::string name;
    uint32_t status;
    std::string out;
    std::string err;
    std::string rewritten;  // the file that the next start writes again, or empty
    bool writes_nothing;    // not even the target folder is made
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
        const std::string rewrites = "rewrites ";
        cases.push_back({columns[0], static_cast<uint32_t>(std::stoul(columns[2])), unescape(columns[3]),
                         unescape(columns[4]), columns[5].rfind(rewrites, 0) == 0 ? columns[5].substr(rewrites.size()) : "",
                         columns[5] == "writes nothing"});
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
    for (const damaged_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring work = fresh_folder(L"reliability-work", L"damaged-" + widen(c.name));
        std::wstring target = work + L"\\app";
        expect_outcome(c, run_launcher(L"damaged_" + widen(c.name), work, 30000), target);
        for (const auto& [relative, entry] : snapshot(work)) {
            EXPECT_EQ(relative.rfind(L"app", 0), 0u) << narrow(relative) << " written outside the target";
            EXPECT_FALSE(c.writes_nothing) << narrow(relative) << " written";
        }
        if (c.rewritten.empty()) {
            continue;
        }
        // The damaged file never matches its crc, so the next start writes it again, and
        // only it.
        age_files(target);
        std::map<std::wstring, tree_entry> before = snapshot(target);
        expect_outcome(c, run_launcher(L"damaged_" + widen(c.name), work, 30000), target);
        std::map<std::wstring, tree_entry> after = snapshot(target);
        ASSERT_EQ(after.size(), before.size());
        for (const auto& [relative, entry] : after) {
            if (relative == widen(c.rewritten)) {
                EXPECT_NE(entry.written, aged_time) << narrow(relative) << " was not written again";
                EXPECT_EQ(entry.crc, before[relative].crc) << narrow(relative) << " came out differently";
            } else {
                EXPECT_TRUE(entry == before[relative]) << narrow(relative) << " was touched";
            }
        }
    }
}

}  // namespace
