// Run-scoped values: path spec keys whose value is made once per launch. The environment
// is their only store, so every later expansion, and the child, sees the same value.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "base/wide_text.h"
#include "shared/path_spec_keys.h"

// The name's units of the base64url alphabet, as many as the tool counts for RANDOM, and a
// terminator.
constexpr size_t random_name_capacity = path_spec_random_units + 1;
// "%06ld" of the microsecond; room for a sign as well, though the clock never gives one.
constexpr size_t time_us_capacity = 16;
static_assert(time_us_capacity > path_spec_time_us_digits, "TIME_US's digits and a terminator fit");

// This process's id in decimal, no sign, no leading zeros: the one form in which the run
// sequence stores it in PAXOLT_ONEFILE_PARENT and the PID key gives it when that is unset.
void format_process_id(wchar_t (&text)[decimal_capacity]);

// Each appends its key's value at `end`, the terminator of an output with `room` units
// left (terminator included). A value that does not fit is the abnormal stop.
void append_process_id(wchar_t* end, uint64_t room);    // PID, from PAXOLT_ONEFILE_PARENT
void append_start_time(wchar_t* end, uint64_t room);    // TIME, kept in PAXOLT_ONEFILE_START
void append_time_us(wchar_t* end, uint64_t room);       // TIME_US, kept in PAXOLT_ONEFILE_TIME_US
void append_random_name(wchar_t* end, uint64_t room);   // RANDOM, kept in PAXOLT_ONEFILE_RANDOM

// A fresh random name, seeded from the performance counter, a stack address and the
// process id.
void make_random_name(wchar_t (&name)[random_name_capacity]);

// The name that the xorshift generator gives from `seed`; a seed of 0 counts as 1.
void random_name_from_seed(uint32_t seed, wchar_t (&name)[random_name_capacity]);

// The microsecond within the second of a FILETIME count, as six digits.
void format_time_us(int64_t filetime_count, wchar_t (&text)[time_us_capacity]);
