// The launcher's side of spec_cases.txt, the one list of specs that the tool's check and the
// launcher's expansion are held to (spec_cases.py runs the tool's side): each spec, as the
// tool hands it over, expands or fails as the list says, and every spec the tool accepts
// expands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pathspec/spec_test_support.h"
#include "tests/support/files.h"
#include "tests/support/run_process.h"

namespace {

struct listed_spec {
    int line;
    std::string spec;
    bool tool_accepts;
    bool launcher_expands;
    std::string gets;  // the spec as the launcher gets it
};

std::vector<listed_spec> read_listed_specs() {
    std::vector<listed_spec> specs;
    for (table_row& row : read_case_table(L"pathspec_spec_cases.txt")) {
        std::vector<std::string>& columns = row.columns;
        columns.resize(5);
        specs.push_back({row.line, columns[0], columns[1] == "accepts", columns[2] == "expands",
                         columns[3] == "-" ? columns[0] : columns[3]});
    }
    return specs;
}

TEST(ListedSpecs, TheLauncherExpandsWhatTheToolAccepts) {
    const std::vector<listed_spec> specs = read_listed_specs();
    ASSERT_FALSE(specs.empty()) << "pathspec_spec_cases.txt is missing";
    for (const listed_spec& listed : specs) {
        SCOPED_TRACE("spec_cases.txt:" + std::to_string(listed.line) + " '" + listed.spec + "'");
        const expansion result = expand(widen(listed.gets));
        EXPECT_EQ(result.expanded, listed.launcher_expands) << "expanded to '" << narrow(result.output) << "'";
        if (listed.tool_accepts) {
            EXPECT_TRUE(result.expanded) << "the tool accepts a spec that the launcher cannot expand";
        }
    }
}

}  // namespace
