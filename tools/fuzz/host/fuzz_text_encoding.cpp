// UTF-8 and UTF-16: the input as UTF-8 must go to UTF-16 and back unchanged when it is
// valid, and the input as UTF-16LE units must always give valid UTF-8.
#include "fuzz_input.h"
#include "paxolt/host/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::u16string wide;
    bool valid = utf16_of_utf8(text, wide);
    if (valid) {
        require(utf8_of_utf16(wide) == text, "valid UTF-8 comes back from UTF-16 unchanged");
    }
    bool each = true;
    for (size_t at = 0; at < text.size() && each;) {
        char32_t code = 0;
        each = next_code_point(text, at, code);
    }
    require(each == valid, "the code points agree with the whole");

    std::u16string units;
    for (size_t i = 0; i + 1 < size; i += 2) {
        units += static_cast<char16_t>(data[i] | data[i + 1] << 8);
    }
    std::u16string back;
    require(utf16_of_utf8(utf8_of_utf16(units), back), "UTF-16 gives valid UTF-8");
    require(back.size() == units.size(), "one unit for each unit, an unpaired surrogate as U+FFFD");
    for (size_t i = 0; i < units.size(); ++i) {
        bool lone = units[i] >= 0xD800 && units[i] <= 0xDFFF && back[i] == 0xFFFD;
        require(back[i] == units[i] || lone, "only unpaired surrogates change");
    }
    return 0;
}
