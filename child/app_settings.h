// What the launcher data section's run settings give the child besides the user's
// arguments: fixed arguments and environment variables, with {APP_DIR} put in.
#pragma once
#include <wchar.h>

// How many fixed arguments the launcher carries.
int count_fixed_arguments();

// Expands every fixed argument, in the order stored, into a buffer of this module's and
// points arguments[0] to arguments[count_fixed_arguments() - 1] at them. `app_directory`
// is the folder {APP_DIR} stands for. Arguments that together pass the command line's
// 32767 units are the abnormal stop: the tool never writes a set that could.
void expand_fixed_arguments(const wchar_t* app_directory, wchar_t** arguments);

// Sets each environment entry in the launcher's own environment, which the child
// inherits, in place of any value the launcher inherited; an empty value removes the
// variable.
void set_fixed_environment(const wchar_t* app_directory);
