#include "base/fatal.h"

#include <stdlib.h>
#include <windows.h>

#include "base/wide_text.h"
#include "base/write_text.h"

void trim_line_breaks(wchar_t* text, size_t length) {
    for (size_t i = length; i > 0 && (text[i - 1] == L'\r' || text[i - 1] == L'\n'); --i) {
        text[i - 1] = L'\0';
    }
}

void report_system_error(const wchar_t* message, uint32_t code) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
        nullptr, code, 0x409, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    wchar_t no_text[] = L"";
    // No English text for this code: the line keeps its form with an empty text.
    if (length == 0 || text == nullptr) {
        text = no_text;
        length = 0;
    }
    trim_line_breaks(text, length);
    wchar_t code_text[decimal_capacity];
    format_decimal(static_cast<int32_t>(code), code_text);
    // The buffer from FormatMessageW is not freed: every caller ends the process next.
    const wchar_t* const line[] = {message, L" ([Error ", code_text, L"] ", text, L")\n"};
    write_text(standard_stream::error, line);
}

void fatal_error(const wchar_t* message) {
    const wchar_t* const line[] = {message, L"\n"};
    write_text(standard_stream::output, line);
    exit(2);
}

void fatal_system_error(const wchar_t* message, uint32_t code) {
    report_system_error(message, code);
    exit(2);
}

void fatal_header_error() { fatal_error(L"Error, couldn't find attached data header."); }

void fatal_decode_error() { fatal_error(L"Error, couldn't decode attached data."); }

void fatal_out_of_memory() { fatal_error(L"Error, couldn't allocate memory."); }

void fatal_unpack_error(uint32_t code) { fatal_system_error(L"Error, couldn't unpack file to target path.", code); }

void fatal_launch_error(uint32_t code) { fatal_system_error(L"Error, couldn't launch child", code); }

void fatal_open_error(const wchar_t* target_path) {
    const wchar_t* const line[] = {L"Error, failed to open '", target_path, L"' for writing.\n"};
    write_text(standard_stream::error, line);
    exit(2);
}

void fatal_spec_error(const wchar_t* path_spec) {
    // write_text keeps nothing in a buffer, so the line is out before the abnormal stop.
    const wchar_t* const line[] = {L"Error, couldn't runtime expand spec '", path_spec, L"'.\n"};
    write_text(standard_stream::error, line);
    abnormal_stop();
}
