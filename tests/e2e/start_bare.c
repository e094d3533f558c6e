/* Starts a program as a desktop or a service starts it, for failure_box.sh: with no
   standard handles at all, and on request on a window station of its own that has no
   visible display surfaces (as a service's or a scheduled task's without a desktop). Waits
   for it at most LIMIT_MS, ends it at the limit, and prints one line on its own standard
   output: "exit CODE" or "ended at the limit".
     start_bare.exe [--own-station] LIMIT_MS COMMAND LINE... */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "../../bench/command_line.h"

/* A window station of our own with its desktop, for the child to start on; false when the
   system refuses. */
static int make_own_station(wchar_t* desktop_name, size_t capacity) {
    HWINSTA own = GetProcessWindowStation();
    HWINSTA station = CreateWindowStationW(L"paxolt-no-display", 0, WINSTA_ALL_ACCESS, NULL);
    if (station == NULL || !SetProcessWindowStation(station)) {
        fprintf(stderr, "start_bare: no window station (%lu)\n", GetLastError());
        return 0;
    }
    HDESK desktop = CreateDesktopW(L"Default", NULL, NULL, 0, GENERIC_ALL, NULL);
    (void)SetProcessWindowStation(own);
    if (desktop == NULL) {
        fprintf(stderr, "start_bare: no desktop (%lu)\n", GetLastError());
        return 0;
    }
    swprintf(desktop_name, capacity, L"paxolt-no-display\\Default");
    return 1;
}

int wmain(int argc, wchar_t** argv) {
    int own_station = argc > 1 && wcscmp(argv[1], L"--own-station") == 0;
    if (argc < 3 + own_station) {
        fputs("usage: start_bare.exe [--own-station] LIMIT_MS COMMAND LINE...\n", stderr);
        return 2;
    }
    DWORD limit = (DWORD)wcstoul(argv[1 + own_station], NULL, 10);
    wchar_t desktop[64];
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    /* Null handles through STARTF_USESTDHANDLES: none of ours reaches the child. */
    startup.dwFlags = STARTF_USESTDHANDLES;
    if (own_station) {
        if (!make_own_station(desktop, 64)) return 1;
        startup.lpDesktop = desktop;
    }
    PROCESS_INFORMATION child;
    if (!CreateProcessW(NULL, rest_of_command_line(2 + own_station), NULL, NULL, FALSE, 0, NULL, NULL, &startup,
                        &child)) {
        fprintf(stderr, "start_bare: cannot start it (%lu)\n", GetLastError());
        return 1;
    }
    if (WaitForSingleObject(child.hProcess, limit) != WAIT_OBJECT_0) {
        (void)TerminateProcess(child.hProcess, 0xDEAD);
        (void)WaitForSingleObject(child.hProcess, INFINITE);
        printf("ended at the limit\n");
    } else {
        DWORD code = 0;
        (void)GetExitCodeProcess(child.hProcess, &code);
        printf("exit %lu\n", code);
    }
    (void)CloseHandle(child.hThread);
    (void)CloseHandle(child.hProcess);
    return 0;
}
