/* Starts one command line with its standard handles on NUL, waits for it and prints one
   line: "SECONDS PEAK_WORKING_SET PEAK_PRIVATE EXIT_CODE". The time runs from just before
   CreateProcessW to the end of the wait, so Wine's start of this program is outside it.

     timer.exe COMMAND LINE...            time only; the memory fields are 0
     timer.exe --memory COMMAND LINE...   also polls the process's memory counters every
                                          millisecond and keeps the highest peaks seen

   The counters are read while the process runs (under Wine they come from the host's
   process status, which is gone once the process has ended); the polling costs CPU, so
   timed runs leave it off. For a launcher the counters are the launcher's own, not its
   child's. */
#include <windows.h>
#include <psapi.h>
#include <stdio.h>
#include <wchar.h>

#include "command_line.h"

int wmain(int argc, wchar_t** argv) {
    int memory = argc > 1 && wcscmp(argv[1], L"--memory") == 0;
    if (argc < 2 + memory) {
        fputs("usage: timer.exe [--memory] COMMAND LINE...\n", stderr);
        return 2;
    }
    wchar_t* line = rest_of_command_line(1 + memory);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, NULL);
    if (nul == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "timer: cannot open NUL (%lu)\n", GetLastError());
        return 1;
    }
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION child;
    LARGE_INTEGER frequency, begin, end;
    (void)QueryPerformanceFrequency(&frequency);
    (void)QueryPerformanceCounter(&begin);
    if (!CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &child)) {
        fprintf(stderr, "timer: cannot start %ls (%lu)\n", line, GetLastError());
        return 1;
    }
    SIZE_T peak_working_set = 0, peak_private = 0;
    if (memory) {
        do {
            PROCESS_MEMORY_COUNTERS counters;
            if (GetProcessMemoryInfo(child.hProcess, &counters, sizeof counters)) {
                if (counters.PeakWorkingSetSize > peak_working_set) peak_working_set = counters.PeakWorkingSetSize;
                if (counters.PeakPagefileUsage > peak_private) peak_private = counters.PeakPagefileUsage;
            }
        } while (WaitForSingleObject(child.hProcess, 1) == WAIT_TIMEOUT);
    } else {
        (void)WaitForSingleObject(child.hProcess, INFINITE);
    }
    (void)QueryPerformanceCounter(&end);
    DWORD code = 0;
    (void)GetExitCodeProcess(child.hProcess, &code);
    printf("%.4f %llu %llu %lu\n", (double)(end.QuadPart - begin.QuadPart) / frequency.QuadPart,
           (unsigned long long)peak_working_set, (unsigned long long)peak_private, code);
    (void)CloseHandle(child.hThread);
    (void)CloseHandle(child.hProcess);
    (void)CloseHandle(nul);
    return 0;
}
