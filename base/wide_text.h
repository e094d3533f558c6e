// Fixed-capacity UTF-16 text buffers. Every capacity counts the terminating NUL, so a
// buffer of 4096 units holds at most 4095 units of text.
#pragma once
#include <stddef.h>
#include <wchar.h>

constexpr size_t path_capacity = 4096;
constexpr size_t launcher_path_capacity = 4097;
constexpr size_t name_capacity = 1024;
constexpr size_t command_line_capacity = 32768;
constexpr size_t environment_value_capacity = 32768;

// Length of the text in a buffer of `capacity` units; the abnormal stop when no NUL
// stands within the capacity.
size_t bounded_length(const wchar_t* buffer, size_t capacity);

// Appends `value` unit by unit; the abnormal stop when only the terminator's unit is
// left before a unit. A value is never cut short.
void append_bounded(wchar_t* buffer, size_t capacity, const wchar_t* value);

// Empties the buffer, then appends `value` as above.
void copy_bounded(wchar_t* buffer, size_t capacity, const wchar_t* value);
