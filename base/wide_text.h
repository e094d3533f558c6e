// Fixed-capacity UTF-16 text buffers. Every capacity counts the terminating NUL, so a
// buffer of 4096 units holds at most 4095 units of text.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "shared/block_format.h"

// A target path and a record name as the attached data's format bounds them.
constexpr size_t path_capacity = TARGET_PATH_MAX_UNITS + 1;
constexpr size_t name_capacity = RECORD_NAME_MAX_UNITS + 1;
constexpr size_t command_line_capacity = 32768;
constexpr size_t environment_value_capacity = 32768;
// A signed 64-bit number in decimal: a sign, at most 19 digits and the terminator.
constexpr size_t decimal_capacity = 21;

// Length of the text in a buffer of `capacity` units; the abnormal stop when no NUL
// stands within the capacity.
size_t bounded_length(const wchar_t* buffer, size_t capacity);

// Appends `value` unit by unit; the abnormal stop when only the terminator's unit is
// left before a unit. A value is never cut short.
void append_bounded(wchar_t* buffer, size_t capacity, const wchar_t* value);

// Empties the buffer, then appends `value` as above.
void copy_bounded(wchar_t* buffer, size_t capacity, const wchar_t* value);

// `value` in decimal: a '-' before a negative value, no '+', no leading zeros or blanks.
void format_decimal(int64_t value, wchar_t (&text)[decimal_capacity]);
