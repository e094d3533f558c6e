// Running a Windows program from a test: captured streams, chosen environment, a time limit.
#pragma once
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

struct process_result {
    bool started = false;      // CreateProcessW succeeded
    bool timed_out = false;    // still running at the limit, then terminated
    uint32_t process_id = 0;   // the started program's process id
    uint32_t exit_code = 0;
    std::string out;           // standard output, bytes as written
    std::string err;           // standard error
};

struct process_request {
    std::wstring command_line;  // the whole command line, program first
    std::wstring application;   // the image to start; empty: taken from the command line
    std::wstring directory;     // empty: the test's own current directory
    // Changes to the test's own environment: a pair with an empty value removes the variable.
    std::vector<std::pair<std::wstring, std::wstring>> environment;
    std::string input;          // written to the program's standard input, then closed
    // False: the program starts with no standard handles at all (null), as from a desktop.
    bool standard_handles = true;
    // More start-up information, as a shortcut gives it: STARTF_* flags besides
    // STARTF_USESTDHANDLES, the show state (with STARTF_USESHOWWINDOW) and the title (with
    // STARTF_TITLEISLINKNAME or STARTF_TITLEISAPPID).
    uint32_t startup_flags = 0;
    uint16_t show_window = 0;
    std::wstring title;
    // A hot key (STARTF_USEHOTKEY), which travels in place of standard input: the program then
    // gets no standard handles from here.
    uint32_t hot_key = 0;
    // The block a C runtime passes to the programs it starts (cbReserved2, lpReserved2).
    std::string reserved2;
    uint32_t time_limit_ms = 60000;
};

process_result run_process(const process_request& request);

// The folder that holds the running test program (where the test launchers are built).
std::wstring test_binary_directory();

// The argument quoted so that CommandLineToArgvW gives it back unchanged.
std::wstring quote_argument(const std::wstring& argument);

// UTF-8 and UTF-16 conversions for messages and paths.
std::string narrow(const std::wstring& text);
std::wstring widen(const std::string& text);
