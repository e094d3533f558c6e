/* A console program for Ctrl+C in a real terminal (ctrl_c_in_terminal.sh), started directly
   and through its launcher. It writes "ready" and waits, at most a minute, for Ctrl+C.
     ctrl_c_app handle CODE   handles Ctrl+C and Ctrl+Break itself, as a server that shuts
                              down gracefully does: writes "interrupted, finishing", works on
                              for 6 seconds (longer than any grace period a launcher might
                              give), writes "finished" and exits with CODE.
     ctrl_c_app               leaves the event to the system, which ends it at once. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static volatile LONG interrupted;

static BOOL WINAPI on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        InterlockedExchange(&interrupted, 1);
        return TRUE;
    }
    return FALSE;
}

int main(int argc, char** argv) {
    int handles = argc > 2 && strcmp(argv[1], "handle") == 0;
    if (handles && !SetConsoleCtrlHandler(on_console_event, TRUE)) {
        fprintf(stderr, "no handler: %lu\n", GetLastError());
        return 98;
    }
    printf("ready\n");
    fflush(stdout);
    for (int waited = 0; waited < 600 && !interrupted; ++waited) {
        Sleep(100);
    }
    if (!interrupted) {
        printf("no interrupt came\n");
        return 99;
    }
    printf("interrupted, finishing\n");
    fflush(stdout);
    Sleep(6000);
    printf("finished\n");
    return atoi(argv[2]);
}
