// One launcher at a time unpacks into a target directory.
#pragma once
#include <windows.h>

// Waits until no other launcher of this user's session unpacks into `target_directory`,
// then holds it until unlock_target_directory. A second launcher started meanwhile thus
// finds every file complete and up to date, and writes nothing. The lock to hand back, or
// null when none could be made: the unpack then runs as a lone launcher's would.
HANDLE lock_target_directory(const wchar_t* target_directory);
void unlock_target_directory(HANDLE lock);

// True when a launcher holds the unpack lock of `target_directory` at this moment.
bool target_directory_is_locked(const wchar_t* target_directory);
