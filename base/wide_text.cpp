#include "base/wide_text.h"

#include "base/fatal.h"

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
