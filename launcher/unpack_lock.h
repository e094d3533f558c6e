// One launcher at a time unpacks into a target directory.
#pragma once
#include <windows.h>

// The lock file inside a target directory; `paxolt` packs no name beginning with ".paxolt-"
// at the top of an application, so it is never taken for one of its files.
#define LOCK_FILE_NAME L".paxolt-lock"

// What a launcher holds while it unpacks: the named mutex of its session, which waiting
// launchers of the same session sleep on, and the lock file, which every session and every
// machine that reaches the folder honours. Either is null when it could not be had.
struct unpack_lock {
    HANDLE mutex;
    HANDLE file;
};

// Waits until no other launcher unpacks into `target_directory`, of this session or any
// other, then holds it until unlock_target_directory. A second launcher started meanwhile
// thus finds every file complete and up to date, and writes nothing. What cannot be had
// (a folder where no file can be made, say) is left out, and the unpack runs as a lone
// launcher's would; its writes then report what is wrong. A launcher that has waited about
// 3 s says so once on standard error, and waits on for as long as the other unpack takes.
unpack_lock lock_target_directory(const wchar_t* target_directory);
void unlock_target_directory(const unpack_lock& lock);

// True when a launcher of this session holds the unpack lock of `target_directory` at this
// moment.
bool target_directory_is_locked(const wchar_t* target_directory);
