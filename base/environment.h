// The launcher's own environment. An empty variable counts as unset everywhere.
#pragma once
#include <wchar.h>

constexpr size_t variable_name_capacity = 40;

// Widens an ASCII variable name into `wide` (40 units); the abnormal stop if it does not fit.
void widen_name(const char* name, wchar_t (&wide)[variable_name_capacity]);

// A heap copy of the variable's value, or nullptr when it is missing or empty (or the
// copy cannot be made). Callers keep the copy until the process ends.
wchar_t* get_environment_value(const char* name);

// Results are not examined: a variable the system refuses to take simply stays as it was.
void set_environment_value(const char* name, const wchar_t* value);
void unset_environment_value(const char* name);
