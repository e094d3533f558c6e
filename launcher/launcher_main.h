// The run sequence of one launch, and the launcher's location.
#pragma once
#include <stdint.h>

#include "base/wide_text.h"

// The absolute folder below which the attached data is unpacked.
extern wchar_t target_directory[path_capacity];

// Runs one launch from start to end and returns the child's exit code.
uint32_t launcher_main();

// Replaces the target directory, in place, by its absolute and normalised form.
void make_full_path();

// The launcher's own path as the system reports it; computed once, valid until the end.
const wchar_t* get_launcher_path();
