// The test programs' main: GoogleTest's own, with standard output in binary mode. CMake
// reads the list of cases (--gtest_list_tests) on the host to make one test of each, and
// text mode would end every name there with a carriage return.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <stdio.h>

int main(int argc, char** argv) {
    (void)_setmode(_fileno(stdout), _O_BINARY);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
