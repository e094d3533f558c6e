#include "paxolt/host/text_encoding.h"

#include <stdint.h>

namespace {

void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

bool next_code_point(const std::string& text, size_t& at, char32_t& code) {
    unsigned char lead = static_cast<unsigned char>(text[at++]);
    size_t more = 0;
    char32_t least = 0;  // the smallest value that needs this many bytes
    if (lead < 0x80) {
        code = lead;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        code = lead & 0x1F;
        more = 1;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        code = lead & 0x0F;
        more = 2;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        code = lead & 0x07;
        more = 3;
        least = 0x10000;
    } else {
        return false;
    }
    for (; more > 0; --more, ++at) {
        if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            return false;
        }
        code = (code << 6) | (static_cast<unsigned char>(text[at]) & 0x3F);
    }
    // Overlong forms, surrogates and values past the last plane have no UTF-16 form.
    return code >= least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

bool utf16_of_utf8(const std::string& text, std::u16string& utf16) {
    utf16.clear();
    for (size_t at = 0; at < text.size();) {
        char32_t code = 0;
        if (!next_code_point(text, at, code)) {
            return false;
        }
        if (code >= 0x10000) {
            utf16 += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            utf16 += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            utf16 += static_cast<char16_t>(code);
        }
    }
    return true;
}

std::string utf8_of_utf16(const std::u16string& utf16) {
    std::string out;
    for (size_t i = 0; i < utf16.size(); ++i) {
        uint32_t unit = utf16[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00u));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::string in_quotes(const std::string& text) { return "'" + text + "'"; }

std::string in_quotes(const std::u16string& text) { return in_quotes(utf8_of_utf16(text)); }

bool has_control_character(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}
