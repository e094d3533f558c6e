// The probe: an application for the tests to pack. It reports, one item a line, how the
// C runtime and CommandLineToArgvW split its command line, its PAXOLT_* and PROBE_VAR_*
// variables, its current directory, which standard handles it has and the start-up
// information its starter gave it, then exits with the code that PROBE_EXIT_CODE asks for.
// The first line is its own image path (where it was unpacked). Text outside printable ASCII is written as \uXXXX and a
// backslash as \\, so that the tests compare plain lines.
//
// More requests, all through the environment:
//   PROBE_OUTPUT    write the report to this file instead of standard output
//   PROBE_SLEEP_MS  wait this long before exiting
//   PROBE_SPAWN     start a copy of itself, with none of our handles, that waits this many
//                   milliseconds; the report says "spawned=PID"
//   PROBE_HOLD      hold this file (relative to the probe's folder) open without sharing
//                   while it waits; the report says "held=yes" or "held=no"
//   PROBE_LET_GO    once the report is written, close standard output, standard error and
//                   the C runtime's inherited descriptors from 3 on, then wait
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>

#include "tests/support/probe_text.h"

static std::string escape(const wchar_t* text) { return probe_text(text); }

static bool has_handle(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    std::string report;
    wchar_t module[32768];
    DWORD module_length = GetModuleFileNameW(nullptr, module, 32768);
    report += "module=" + (module_length > 0 && module_length < 32768 ? escape(module) : std::string("?")) + "\n";
    report += "crt_argc=" + std::to_string(__argc) + "\n";
    for (int i = 0; i < __argc; ++i) {
        report += "crt_argv[" + std::to_string(i) + "]=" + escape(__wargv[i]) + "\n";
    }
    int count = 0;
    wchar_t** shell_argv = CommandLineToArgvW(GetCommandLineW(), &count);
    report += "shell_argc=" + std::to_string(shell_argv != nullptr ? count : -1) + "\n";
    for (int i = 0; shell_argv != nullptr && i < count; ++i) {
        report += "shell_argv[" + std::to_string(i) + "]=" + escape(shell_argv[i]) + "\n";
    }

    // Every PAXOLT_* variable, and those that tests set for themselves, in the order the
    // environment block holds them.
    wchar_t* block = GetEnvironmentStringsW();
    for (wchar_t* entry = block; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
        if (_wcsnicmp(entry, L"PAXOLT_", 7) == 0 || _wcsnicmp(entry, L"PROBE_VAR_", 10) == 0) {
            report += "env " + escape(entry) + "\n";
        }
    }
    FreeEnvironmentStringsW(block);

    wchar_t cwd[32768];
    DWORD cwd_length = GetCurrentDirectoryW(32768, cwd);
    report += "cwd=" + (cwd_length > 0 && cwd_length < 32768 ? escape(cwd) : std::string("?")) + "\n";
    report += std::string("stdin=") + (has_handle(STD_INPUT_HANDLE) ? "yes" : "no") +
              " stdout=" + (has_handle(STD_OUTPUT_HANDLE) ? "yes" : "no") +
              " stderr=" + (has_handle(STD_ERROR_HANDLE) ? "yes" : "no") + "\n";
    report += "pid=" + std::to_string(GetCurrentProcessId()) + "\n";
    // What GetStartupInfoW gives: the flags in hex, the show state, the title (only what the
    // flags say it is means anything), the C runtime's reserved block in hex and the hot key.
    STARTUPINFOW own{};
    GetStartupInfoW(&own);
    char flags[16];
    snprintf(flags, sizeof flags, "0x%lx", static_cast<unsigned long>(own.dwFlags));
    report += std::string("startup_flags=") + flags + "\n";
    report += "startup_show=" + std::to_string(own.wShowWindow) + "\n";
    report += "startup_title=" + (own.lpTitle != nullptr ? escape(own.lpTitle) : std::string("(none)")) + "\n";
    std::string reserved2;
    for (WORD i = 0; i < own.cbReserved2 && own.lpReserved2 != nullptr; ++i) {
        char hex[4];
        snprintf(hex, sizeof hex, "%02x", own.lpReserved2[i]);
        reserved2 += hex;
    }
    report += "startup_reserved2=" + reserved2 + "\n";
    if ((own.dwFlags & STARTF_USEHOTKEY) != 0) {
        report += "startup_hotkey=" + std::to_string(reinterpret_cast<uintptr_t>(own.hStdInput)) + "\n";
    }

    // The copy gets the variables as they are now (the C runtime keeps its own), less those
    // that would make it spawn, hold or report in turn.
    const wchar_t* spawn_ms = _wgetenv(L"PROBE_SPAWN");
    if (spawn_ms != nullptr && *spawn_ms != L'\0') {
        (void)SetEnvironmentVariableW(L"PROBE_SLEEP_MS", spawn_ms);
        for (const wchar_t* name : {L"PROBE_SPAWN", L"PROBE_HOLD", L"PROBE_OUTPUT"}) {
            (void)SetEnvironmentVariableW(name, nullptr);
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION spawned{};
        if (module_length > 0 && module_length < 32768 &&
            CreateProcessW(module, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &spawned)) {
            report += "spawned=" + std::to_string(spawned.dwProcessId) + "\n";
            (void)CloseHandle(spawned.hThread);
            (void)CloseHandle(spawned.hProcess);
        }
    }
    HANDLE held = INVALID_HANDLE_VALUE;
    const wchar_t* hold = _wgetenv(L"PROBE_HOLD");
    if (hold != nullptr && *hold != L'\0' && module_length > 0 && module_length < 32768) {
        std::wstring path(module, module_length);
        path = path.substr(0, path.rfind(L'\\') + 1) + hold;
        held = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        report += std::string("held=") + (held != INVALID_HANDLE_VALUE ? "yes" : "no") + "\n";
    }

    const wchar_t* output_path = _wgetenv(L"PROBE_OUTPUT");
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    bool own_file = output_path != nullptr && *output_path != L'\0';
    if (own_file) {
        output = CreateFileW(output_path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (output != nullptr && output != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        (void)WriteFile(output, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
        if (own_file) {
            (void)CloseHandle(output);
        }
    }

    if (_wgetenv(L"PROBE_LET_GO") != nullptr) {
        (void)CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
        (void)CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
        // The block: a count, a flag byte each, then a handle each.
        STARTUPINFOW own;
        GetStartupInfoW(&own);
        if (own.lpReserved2 != nullptr && own.cbReserved2 >= sizeof(int)) {
            int count = 0;
            memcpy(&count, own.lpReserved2, sizeof count);
            for (int fd = 3; fd < count; ++fd) {
                HANDLE handle = nullptr;
                memcpy(&handle, own.lpReserved2 + sizeof(int) + count + fd * sizeof(HANDLE), sizeof handle);
                if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
                    (void)CloseHandle(handle);
                }
            }
        }
    }
    if (const wchar_t* sleep_ms = _wgetenv(L"PROBE_SLEEP_MS"); sleep_ms != nullptr) {
        Sleep(static_cast<DWORD>(wcstoul(sleep_ms, nullptr, 10)));
    }
    if (held != INVALID_HANDLE_VALUE) {
        (void)CloseHandle(held);
    }
    const wchar_t* exit_code = _wgetenv(L"PROBE_EXIT_CODE");
    return exit_code != nullptr ? static_cast<int>(wcstoul(exit_code, nullptr, 0)) : 0;
}
