// UTF-8, the tool's text, to and from UTF-16LE, the text of resources and of the launcher
// data section.
#pragma once
#include <string>

// False when `text` is not valid UTF-8 (overlong forms, surrogates and values past
// U+10FFFF included), which has no UTF-16 form.
bool utf16_of_utf8(const std::string& text, std::u16string& utf16);

// UTF-16 read from a file may hold unpaired surrogates; each becomes U+FFFD.
std::string utf8_of_utf16(const std::u16string& utf16);
