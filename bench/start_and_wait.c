/* The floor of a launcher's start: starts one command line with this program's own standard
   handles, waits for it and exits with its exit code, and does nothing else.

     start_and_wait.exe COMMAND LINE... */
#include <windows.h>

/* The rest of this program's command line after its own name, as typed. */
static wchar_t* rest_of_command_line(void) {
    wchar_t* line = GetCommandLineW();
    int quoted = 0;
    while (*line && (quoted || (*line != L' ' && *line != L'\t'))) {
        if (*line == L'"') quoted = !quoted;
        ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

int wmain(void) {
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child;
    if (!CreateProcessW(NULL, rest_of_command_line(), NULL, NULL, TRUE, 0, NULL, NULL, &startup, &child)) {
        return 1;
    }
    (void)WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    (void)GetExitCodeProcess(child.hProcess, &code);
    return (int)code;
}
