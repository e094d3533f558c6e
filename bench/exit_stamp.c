/* The console tool of bench/run.sh's loop part, and its runner.

     exit_stamp.exe                       the tool: writes the performance counter as it
                                          stands just before it returns, and exits with 0
     exit_stamp.exe --run COMMAND LINE... starts COMMAND LINE (the tool, or a launcher of
                                          it) with its standard output to a pipe and its
                                          input and error on NUL, reads the tool's stamp,
                                          waits for the program and prints one line:
                                          "SECONDS LATENCY_MS EXIT_CODE"

   SECONDS runs from just before CreateProcessW to the end of the wait, as bench/timer.c
   measures; LATENCY_MS from the tool's stamp to the end of the wait: what the program
   started adds after the tool is done (the tool's own exit, and a launcher's). The
   performance counter is one clock for every process of the machine. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "command_line.h"

static int run(wchar_t* line) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, NULL);
    HANDLE out_read = NULL, out_write = NULL;
    if (nul == INVALID_HANDLE_VALUE || !CreatePipe(&out_read, &out_write, &inherit, 0)) {
        fprintf(stderr, "exit_stamp: no NUL or pipe (%lu)\n", GetLastError());
        return 1;
    }
    (void)SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdError = nul;
    startup.hStdOutput = out_write;
    PROCESS_INFORMATION child;
    LARGE_INTEGER frequency, begin, end;
    (void)QueryPerformanceFrequency(&frequency);
    (void)QueryPerformanceCounter(&begin);
    if (!CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &child)) {
        fprintf(stderr, "exit_stamp: cannot start %ls (%lu)\n", line, GetLastError());
        return 1;
    }
    (void)CloseHandle(out_write);
    /* The stamp is one line; the pipe stays open until the launcher, which holds it as its
       own standard output, has ended too, so the reading stops at the line's end. */
    char text[64];
    DWORD used = 0, got = 0;
    while (used < sizeof text - 1 && memchr(text, '\n', used) == NULL &&
           ReadFile(out_read, text + used, (DWORD)(sizeof text - 1 - used), &got, NULL) && got > 0) {
        used += got;
    }
    text[used] = '\0';
    (void)WaitForSingleObject(child.hProcess, INFINITE);
    (void)QueryPerformanceCounter(&end);
    DWORD code = 0;
    (void)GetExitCodeProcess(child.hProcess, &code);
    long long stamp = _strtoi64(text, NULL, 10);
    if (stamp <= 0) {
        fprintf(stderr, "exit_stamp: no stamp from %ls ('%s')\n", line, text);
        return 1;
    }
    printf("%.4f %.2f %lu\n", (double)(end.QuadPart - begin.QuadPart) / frequency.QuadPart,
           (double)(end.QuadPart - stamp) * 1000.0 / frequency.QuadPart, code);
    (void)CloseHandle(child.hThread);
    (void)CloseHandle(child.hProcess);
    (void)CloseHandle(out_read);
    (void)CloseHandle(nul);
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    if (argc > 2 && wcscmp(argv[1], L"--run") == 0) {
        return run(rest_of_command_line(2));
    }
    LARGE_INTEGER now;
    (void)QueryPerformanceCounter(&now);
    printf("%lld\n", now.QuadPart);
    fflush(stdout);
    return 0;
}
