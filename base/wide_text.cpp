#include "base/wide_text.h"

#include "base/abnormal_stop.h"

size_t bounded_length(const wchar_t* buffer, size_t capacity) {
    size_t length = wcsnlen(buffer, capacity);
    if (length == capacity) {
        abnormal_stop();
    }
    return length;
}

void append_bounded(wchar_t* buffer, size_t capacity, const wchar_t* value) {
    size_t end = bounded_length(buffer, capacity);
    for (; *value != L'\0'; ++value) {
        if (capacity - end <= 1) {
            abnormal_stop();
        }
        buffer[end++] = *value;
        buffer[end] = L'\0';
    }
}

void copy_bounded(wchar_t* buffer, size_t capacity, const wchar_t* value) {
    buffer[0] = L'\0';
    append_bounded(buffer, capacity, value);
}

void format_decimal(int64_t value, wchar_t (&text)[decimal_capacity]) {
    // The magnitude as unsigned, so that the most negative value has one too.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    wchar_t digits[decimal_capacity];
    size_t count = 0;
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    size_t length = 0;
    if (value < 0) {
        text[length++] = L'-';
    }
    while (count > 0) {
        text[length++] = digits[--count];
    }
    text[length] = L'\0';
}
