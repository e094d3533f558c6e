// UTF-8, the tool's text, to and from UTF-16LE, the text of resources and of the launcher
// data section; and the two rules of text that every floor of the tool shares.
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

// A name or value as the tool's messages show it: between single quotes, in UTF-8.
std::string in_quotes(const std::string& text);
std::string in_quotes(const std::u16string& text);

// True when `text` holds a C0 control character or DEL, which no value of a launcher may
// hold.
bool has_control_character(const std::string& text);
