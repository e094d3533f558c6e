/* What the small programs that start others (the benchmarks' timers, the tests' bare start)
   share of their command line. */
#pragma once
#include <windows.h>

/* The rest of this program's command line after its first `skip` arguments, as typed. */
static wchar_t* rest_of_command_line(int skip) {
    wchar_t* line = GetCommandLineW();
    for (int i = 0; i < skip; ++i) {
        int quoted = 0;
        while (*line && (quoted || (*line != L' ' && *line != L'\t'))) {
            if (*line == L'"') quoted = !quoted;
            ++line;
        }
        while (*line == L' ' || *line == L'\t') ++line;
    }
    return line;
}
