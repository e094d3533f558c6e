#include "base/fatal.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

// Each message ends in a line feed alone: the runtime's text mode would make it "\r\n".
// A graphical program started without redirection has no standard handles, and the
// runtime then holds no open descriptor to switch: asking it would be an invalid call.
static FILE* binary_stream(FILE* stream, DWORD which) {
    HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && _fileno(stream) >= 0) {
        (void)_setmode(_fileno(stream), _O_BINARY);
    }
    return stream;
}

void abnormal_stop() {
    // Not abort(): the classic C runtime shows a message box for it in a graphical program.
    // Ending our own process this way runs no exit handlers and flushes nothing.
    (void)TerminateProcess(GetCurrentProcess(), 3);
    ExitProcess(3);  // only reached if the system refused the termination above
}

void trim_line_breaks(char* text, size_t length) {
    for (size_t i = length; i > 0 && (text[i - 1] == '\r' || text[i - 1] == '\n'); --i) {
        text[i - 1] = '\0';
    }
}

void report_system_error(const char* message, uint32_t code) {
    char* text = nullptr;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
        nullptr, code, 0x409, reinterpret_cast<char*>(&text), 0, nullptr);
    // No English text for this code: keep the line's form with an empty text.
    if (length == 0 || text == nullptr) {
        text = const_cast<char*>("");
    }
    trim_line_breaks(text, length);
    // The buffer from FormatMessageA is not freed: every caller ends the process next.
    fprintf(binary_stream(stderr, STD_ERROR_HANDLE), "%s ([Error %ld] %s)\n", message, static_cast<long>(static_cast<int32_t>(code)), text);
}

void fatal_error(const char* message) {
    fprintf(binary_stream(stdout, STD_OUTPUT_HANDLE), "%s\n", message);
    exit(2);  // the normal exit flushes the line out
}

void fatal_system_error(const char* message, uint32_t code) {
    report_system_error(message, code);
    exit(2);
}

void fatal_header_error() { fatal_error("Error, couldn't find attached data header."); }

void fatal_decode_error() { fatal_error("Error, couldn't decode attached data."); }

void fatal_out_of_memory() { fatal_error("Error, couldn't allocate memory."); }

void fatal_unpack_error() {
    // The caller comes here straight from the failed write, so the last error is still the write's.
    DWORD code = GetLastError();
    fatal_system_error("Error, couldn't unpack file to target path.", code);
}

void fatal_launch_error(uint32_t code) { fatal_system_error("Error, couldn't launch child", code); }

void fatal_open_error(const wchar_t* target_path) {
    fprintf(binary_stream(stderr, STD_ERROR_HANDLE), "Error, failed to open '%ls' for writing.\n", target_path);
    exit(2);
}

void fatal_spec_error(const wchar_t* path_spec) {
    fprintf(binary_stream(stderr, STD_ERROR_HANDLE), "Error, couldn't runtime expand spec '%ls'.\n", path_spec);
    // The abnormal stop flushes nothing, so the line must leave the buffer first.
    fflush(stderr);
    abnormal_stop();
}
