#include "base/fatal.h"

#include <stdlib.h>
#include <windows.h>

#include <atomic>

#include "base/config.h"
#include "base/paths.h"
#include "base/wide_text.h"
#include "base/window_services.h"
#include "base/write_text.h"

void trim_line_breaks(wchar_t* text, size_t length) {
    for (size_t i = length; i > 0 && (text[i - 1] == L'\r' || text[i - 1] == L'\n'); --i) {
        text[i - 1] = L'\0';
    }
}

static std::atomic<failure_release> release_slot{nullptr};

failure_release set_failure_release(failure_release release) { return release_slot.exchange(release); }

// A box holds what a person reads at a glance; a longer line is cut.
static constexpr size_t box_text_capacity = 8192;

// A graphical launcher started from a terminal is not attached to its console: the handle
// it was given for standard error is the console's, which it cannot write to. Attached to
// its parent's console, it writes there through the console's own output; false when there
// is no such console.
static bool write_to_parent_console(const wchar_t* const* parts, size_t count) {
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
        return false;
    }
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        (void)FreeConsole();
        return false;
    }
    (void)SetStdHandle(STD_ERROR_HANDLE, console);
    write_text(standard_stream::error, parts, count);
    return true;
}

// The one way out of every failure line: standard error, as written by write_text. A
// graphical launcher (the subsystem `paxolt build` gave the image) whose standard error is a
// console it is not attached to writes to its parent's console instead; one whose standard
// error leads nowhere (no handle, or one that is no console, pipe or file: started from a
// desktop with nothing redirected), or whose parent has no console, shows the line in a
// box instead, titled with its product, and returns once it is closed; never where nobody
// could see it and close it, which would never end. What other starts wait for is let go
// first.
static void write_failure_line(const wchar_t* const* parts, size_t count) {
    failure_release release = release_slot.exchange(nullptr);
    if (release != nullptr) {
        release();
    }
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    // FILE_TYPE_UNKNOWN also for a null or invalid handle.
    DWORD type = GetFileType(error);
    if (is_graphical_program()) {
        // A console of our own answers GetConsoleMode; the null device does not, but takes
        // a write, which a console we are not attached to refuses.
        DWORD mode = 0;
        DWORD written = 0;
        bool foreign_console =
            type == FILE_TYPE_CHAR && !GetConsoleMode(error, &mode) && !WriteFile(error, "", 0, &written, nullptr);
        if (foreign_console && write_to_parent_console(parts, count)) {
            return;
        }
        if (foreign_console || (type != FILE_TYPE_CHAR && type != FILE_TYPE_PIPE && type != FILE_TYPE_DISK)) {
            // The parts one after the other, without the line's final line feed.
            static wchar_t box_text[box_text_capacity];
            size_t used = 0;
            for (size_t i = 0; i < count; ++i) {
                for (const wchar_t* unit = parts[i]; *unit != L'\0' && used + 1 < box_text_capacity; ++unit) {
                    box_text[used++] = *unit;
                }
            }
            box_text[used > 0 && box_text[used - 1] == L'\n' ? used - 1 : used] = L'\0';
            if (show_message_box(box_text, config_product)) {
                return;
            }
        }
    }
    write_text(standard_stream::error, parts, count);
}

template <size_t count>
static void write_failure_line(const wchar_t* const (&parts)[count]) {
    write_failure_line(parts, count);
}

// The system's text for `code`, or null when it has none: U.S. English, else the text
// FormatMessageW finds without a language (language-neutral first, then the thread's, the
// user's and the system's), so that a Windows without English message tables still says
// why. Its count excludes the terminator.
static wchar_t* system_text(uint32_t code, DWORD& length) {
    static const DWORD languages[] = {0x409, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)};
    wchar_t* text = nullptr;
    for (DWORD language : languages) {
        length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
            code, language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        if (length != 0 && text != nullptr) {
            return text;
        }
    }
    return nullptr;
}

// Writes the message's parts, then " ([Error CODE] SYSTEM TEXT)\n", as a failure line.
template <size_t count>
static void write_system_error(const wchar_t* const (&message)[count], uint32_t code) {
    DWORD length = 0;
    wchar_t* text = system_text(code, length);
    wchar_t no_text[] = L"";
    // No text for this code in any language: the line keeps its form with an empty text.
    if (text == nullptr) {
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
    write_failure_line(line);
}

void report_system_error(const wchar_t* message, uint32_t code) {
    const wchar_t* const parts[] = {message};
    write_system_error(parts, code);
}

void fatal_error(const wchar_t* message) {
    const wchar_t* const line[] = {message, L"\n"};
    write_failure_line(line);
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
    write_failure_line(line);
    exit(2);
}

void fatal_target_path_error(const wchar_t* target_directory, const wchar_t* name) {
    // The path is named as it would have been joined, though no buffer holds it whole.
    shown_path shown = shown_form(target_directory);
    const wchar_t* const line[] = {L"Error, target path '", shown.lead, shown.rest, separator_after(shown.rest), name, L"' is too long.\n"};
    write_failure_line(line);
    exit(2);
}

void fatal_image_path_error(const wchar_t* image_path) {
    shown_path shown = shown_form(image_path);
    const wchar_t* const line[] = {L"Error, couldn't launch child: its path '", shown.lead, shown.rest,
                                   L"' is too long to start.\n"};
    write_failure_line(line);
    exit(2);
}

void fatal_spec_error(const wchar_t* path_spec) {
    // write_text keeps nothing in a buffer, so the line is out (or its box closed) before
    // the abnormal stop.
    const wchar_t* const line[] = {L"Error, couldn't runtime expand spec '", path_spec, L"'.\n"};
    write_failure_line(line);
    abnormal_stop();
}
