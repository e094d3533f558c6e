/* The floor of a launcher's start: starts one command line with this program's own standard
   handles, waits for it and exits with its exit code, and does nothing else.

     start_and_wait.exe COMMAND LINE... */
#include <windows.h>

#include "command_line.h"

int wmain(void) {
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child;
    if (!CreateProcessW(NULL, rest_of_command_line(1), NULL, NULL, TRUE, 0, NULL, NULL, &startup, &child)) {
        return 1;
    }
    (void)WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    (void)GetExitCodeProcess(child.hProcess, &code);
    return (int)code;
}
