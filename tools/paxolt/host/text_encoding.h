// UTF-8, the tool's text, to and from UTF-16LE, the text of resources and of the launcher
// data section.
#pragma once
#include <string>

// The code point of UTF-8 `text` at `at` (which must be inside it), moving `at` past it;
// false for bytes that are not UTF-8 (overlong forms, surrogates, values past U+10FFFF).
bool next_code_point(const std::string& text, size_t& at, char32_t& code);

// False when `text` is not valid UTF-8 (overlong forms, surrogates and values past
// U+10FFFF included), which has no UTF-16 form.
bool utf16_of_utf8(const std::string& text, std::u16string& utf16);

// UTF-16 read from a file may hold unpaired surrogates; each becomes U+FFFD.
std::string utf8_of_utf16(const std::u16string& utf16);
