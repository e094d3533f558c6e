// Real launchers started the way a user's shell starts them: exact streams and status. Every
// line of the launcher's own goes to standard error; standard output is the application's.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_process.h"

namespace {

struct launch_case {
    const char* name;
    const wchar_t* launcher;
    int expected_status;
    std::string expected_stdout;
    std::string expected_stderr;
};

const launch_case cases[] = {
    {"first header byte wrong", L"bad_header_first.exe", 2, "", "Error, couldn't find attached data header.\n"},
    {"second header byte wrong", L"bad_header_second.exe", 2, "", "Error, couldn't find attached data header.\n"},
    {"third header byte wrong", L"bad_header_third.exe", 2, "", "Error, couldn't find attached data header.\n"},
    {"target directory too long for its buffer", L"target_too_long.exe", 3, "", ""},
    {"no frame after the header", L"bad_frame.exe", 2, "", "Error, couldn't decode attached data.\n"},
    {"no frame after the header, spec over the room", L"bad_frame_bad_spec.exe", 3, "",
     "Error, couldn't runtime expand spec '{HOME}" + std::string(4089, 'a') + "'.\n"},
};

TEST(Launch, CasesGiveTheirExactOutputAndStatus) {
    for (const launch_case& c : cases) {
        process_request request;
        request.command_line = quote_argument(test_binary_directory() + L"\\" + c.launcher);
        process_result result = run_process(request);
        ASSERT_TRUE(result.started) << c.name;
        EXPECT_FALSE(result.timed_out) << c.name;
        EXPECT_EQ(result.exit_code, static_cast<uint32_t>(c.expected_status)) << c.name;
        EXPECT_EQ(result.out, c.expected_stdout) << c.name;
        EXPECT_EQ(result.err, c.expected_stderr) << c.name;
    }
}

}  // namespace
