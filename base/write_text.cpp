#include "base/write_text.h"

#include <stdint.h>
#include <windows.h>

// UTF-8 leaves in pieces of this size: a whole line in one write unless it names a very
// long path. The four bytes kept free hold the longest sequence of one code point.
static constexpr size_t utf8_piece_size = 4096;
// Older consoles refuse a call of 64 KiB or more; a line seldom needs more than one piece.
static constexpr size_t console_piece_units = 8192;

static bool is_high_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
static bool is_low_surrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Every byte, in as many calls as the pipe or file takes; the first failure ends it.
static void write_all(HANDLE handle, const char* bytes, size_t size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes, static_cast<DWORD>(size), &written, nullptr) || written == 0) {
            return;
        }
        bytes += written;
        size -= written;
    }
}

struct utf8_piece {
    HANDLE handle;
    char bytes[utf8_piece_size];
    size_t used;
};

static void put_code_point(utf8_piece& piece, uint32_t code) {
    if (utf8_piece_size - piece.used < 4) {
        write_all(piece.handle, piece.bytes, piece.used);
        piece.used = 0;
    }
    char* out = piece.bytes + piece.used;
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        piece.used += 1;
    } else if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        piece.used += 2;
    } else if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        piece.used += 3;
    } else {
        out[0] = static_cast<char>(0xF0 | (code >> 18));
        out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (code & 0x3F));
        piece.used += 4;
    }
}

// A surrogate without its other half, which paths may hold, becomes U+FFFD: UTF-8 has no
// form for it.
static void write_utf8(HANDLE handle, const wchar_t* const* parts, size_t count) {
    static utf8_piece piece;
    piece.handle = handle;
    piece.used = 0;
    uint32_t high = 0;  // a high surrogate waiting for its low half, also across parts
    for (size_t i = 0; i < count; ++i) {
        for (const wchar_t* unit = parts[i]; *unit != L'\0'; ++unit) {
            uint32_t code = static_cast<uint16_t>(*unit);
            if (high != 0) {
                if (is_low_surrogate(code)) {
                    put_code_point(piece, 0x10000 + ((high - 0xD800) << 10) + (code - 0xDC00));
                    high = 0;
                    continue;
                }
                put_code_point(piece, 0xFFFD);
                high = 0;
            }
            if (is_high_surrogate(code)) {
                high = code;
            } else {
                put_code_point(piece, is_low_surrogate(code) ? 0xFFFD : code);
            }
        }
    }
    if (high != 0) {
        put_code_point(piece, 0xFFFD);
    }
    write_all(handle, piece.bytes, piece.used);
}

static void write_utf16(HANDLE console, const wchar_t* const* parts, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const wchar_t* text = parts[i];
        size_t left = wcslen(text);
        while (left > 0) {
            size_t units = left < console_piece_units ? left : console_piece_units;
            // A surrogate pair stays in one call, so the console never shows its halves apart.
            if (units < left && is_high_surrogate(static_cast<uint16_t>(text[units - 1]))) {
                --units;
            }
            DWORD written = 0;
            if (!WriteConsoleW(console, text, static_cast<DWORD>(units), &written, nullptr) || written == 0) {
                return;
            }
            text += written;
            left -= written;
        }
    }
}

void write_text(standard_stream stream, const wchar_t* const* parts, size_t count) {
    HANDLE handle = GetStdHandle(stream == standard_stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return;
    }
    // Only a console answers GetConsoleMode; a redirected stream is a pipe or a file.
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        write_utf16(handle, parts, count);
    } else {
        write_utf8(handle, parts, count);
    }
}
