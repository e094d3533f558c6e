// Path specs: templates such as "{CACHE_DIR}\App\1.0" whose keys are filled in at run time.
// The keys and their names: shared/path_spec_keys.h; the grammar: shared/path_spec_syntax.h.
#pragma once
#include <stdint.h>
#include <wchar.h>

// Expands `spec` into `output` (capacity units, NUL included). False for an unknown or
// empty key, a '}' that closes no key, a key name over 1023 units, a literal unit without
// room, or a failed system lookup (TEMP, PROGRAM, HOME, CACHE_DIR); the output then holds
// what came before, and is not to be used. A value that does not fit ends the launcher
// with the abnormal stop instead: no value is ever dropped or cut short.
bool expand_path_spec(wchar_t* output, const wchar_t* spec, uint64_t capacity);

// Appends the shell's known folder `folder_id` (a CSIDL number) to `text`, whose buffer
// holds `capacity` units from its start. False, with nothing appended, when the shell fails.
bool get_folder_path(wchar_t* text, int32_t folder_id, uint64_t capacity);
