#include "base/fatal.h"

#include <stdlib.h>
#include <windows.h>

#include "base/paths.h"
#include "base/wide_text.h"
#include "base/write_text.h"

void trim_line_breaks(wchar_t* text, size_t length) {
    for (size_t i = length; i > 0 && (text[i - 1] == L'\r' || text[i - 1] == L'\n'); --i) {
        text[i - 1] = L'\0';
    }
}

// Writes the message's parts, then " ([Error CODE] SYSTEM TEXT)\n", to standard error.
template <size_t count>
static void write_system_error(const wchar_t* const (&message)[count], uint32_t code) {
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
    const wchar_t* const reason[] = {L" ([Error ", code_text, L"] ", text, L")\n"};
    const wchar_t* line[count + 5];
    size_t used = 0;
    for (const wchar_t* part : message) {
        line[used++] = part;
    }
    for (const wchar_t* part : reason) {
        line[used++] = part;
    }
    write_text(standard_stream::error, line);
}

void report_system_error(const wchar_t* message, uint32_t code) {
    const wchar_t* const parts[] = {message};
    write_system_error(parts, code);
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

void fatal_open_error(const wchar_t* target_path, uint32_t code) {
    shown_path shown = shown_form(target_path);
    const wchar_t* const parts[] = {L"Error, failed to open '", shown.lead, shown.rest, L"' for writing."};
    write_system_error(parts, code);
    exit(2);
}

void fatal_folder_error(const wchar_t* folder_path, uint32_t code) {
    shown_path shown = shown_form(folder_path);
    const wchar_t* const parts[] = {L"Error, failed to create folder '", shown.lead, shown.rest, L"'."};
    write_system_error(parts, code);
    exit(2);
}

void fatal_link_error(const wchar_t* link_path) {
    shown_path shown = shown_form(link_path);
    const wchar_t* const line[] = {L"Error, refused to write through the link '", shown.lead, shown.rest, L"'.\n"};
    write_text(standard_stream::error, line);
    exit(2);
}

void fatal_target_path_error(const wchar_t* target_directory, const wchar_t* name) {
    // The path is named as it would have been joined, though no buffer holds it whole.
    shown_path shown = shown_form(target_directory);
    const wchar_t* const line[] = {L"Error, target path '", shown.lead, shown.rest, L"\\", name, L"' is too long.\n"};
    write_text(standard_stream::error, line);
    exit(2);
}

void fatal_image_path_error(const wchar_t* image_path) {
    shown_path shown = shown_form(image_path);
    const wchar_t* const line[] = {L"Error, couldn't launch child: its path '", shown.lead, shown.rest,
                                   L"' is too long to start.\n"};
    write_text(standard_stream::error, line);
    exit(2);
}

void fatal_spec_error(const wchar_t* path_spec) {
    // write_text keeps nothing in a buffer, so the line is out before the abnormal stop.
    const wchar_t* const line[] = {L"Error, couldn't runtime expand spec '", path_spec, L"'.\n"};
    write_text(standard_stream::error, line);
    abnormal_stop();
}
