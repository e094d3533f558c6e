// expand_spec: expands each argument as a path spec, in order and in one process, the way
// the launcher does, and prints one line per spec: "true RESULT" or "false PARTIAL", then
// the run-scoped variables as they stand afterwards ("env NAME=VALUE"). UTF-8 output.
// The tests copy it to other names and folders to see what the program keys give there.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <string>

#include "base/wide_text.h"
#include "pathspec/path_spec.h"
#include "tests/support/run_process.h"

int wmain(int argc, wchar_t** argv) {
    std::string report;
    for (int i = 1; i < argc; ++i) {
        static wchar_t output[path_capacity];
        bool expanded = expand_path_spec(output, argv[i], path_capacity);
        report += (expanded ? "true " : "false ") + narrow(output) + "\n";
    }
    for (const wchar_t* name : {L"PAXOLT_ONEFILE_PARENT", L"PAXOLT_ONEFILE_START", L"PAXOLT_ONEFILE_TIME_US",
                                L"PAXOLT_ONEFILE_RANDOM"}) {
        static wchar_t value[environment_value_capacity];
        if (GetEnvironmentVariableW(name, value, environment_value_capacity) > 0) {
            report += "env " + narrow(name) + "=" + narrow(value) + "\n";
        }
    }
    // Lines end in a line feed alone, not the text mode's "\r\n".
    (void)_setmode(_fileno(stdout), _O_BINARY);
    fwrite(report.data(), 1, report.size(), stdout);
    return 0;
}
