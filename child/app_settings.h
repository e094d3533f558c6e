// What the launcher data section's run settings give the child besides the user's
// arguments: fixed arguments and environment variables, with {APP_DIR} put in.
#pragma once
#include <wchar.h>

#include "shared/launcher_data.h"

// The most fixed arguments a launcher carries: each takes a kind unit and a NUL at least.
constexpr int max_fixed_arguments = LAUNCHER_DATA_RUN_SETTINGS_UNITS / 2;

// Expands every fixed argument, in the order stored, into a buffer of this module's,
// points arguments[0], arguments[1], ... (room for max_fixed_arguments) at them and
// returns how many there are. `app_directory` is the folder {APP_DIR} stands for.
// Arguments that together pass the command line's 32767 units are the abnormal stop: the
// tool never writes a set that could.
int expand_fixed_arguments(const wchar_t* app_directory, wchar_t** arguments);

// Sets each environment entry in the launcher's own environment, which the child
// inherits, in place of any value the launcher inherited; an empty value removes the
// variable.
void set_fixed_environment(const wchar_t* app_directory);
