// How the probe writes text, so that tests compare plain ASCII lines: a backslash doubled,
// every UTF-16 unit outside printable ASCII as \uXXXX.
#pragma once
#include <stdio.h>

#include <string>

inline std::string probe_text(const std::wstring& text) {
    std::string out;
    for (wchar_t unit : text) {
        if (unit == L'\\') {
            out += "\\\\";
        } else if (unit >= 0x20 && unit < 0x7F) {
            out += static_cast<char>(unit);
        } else {
            char buffer[8];
            snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(unit));
            out += buffer;
        }
    }
    return out;
}
