// One launcher at a time unpacks into a target directory.
#pragma once

// Waits until no other launcher of this user's session unpacks into the target directory,
// then holds it until unlock_target_directory. A second launcher started meanwhile thus
// finds every file complete and up to date, and writes nothing.
void lock_target_directory();
void unlock_target_directory();
