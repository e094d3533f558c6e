#include "launcher/unpack_lock.h"

#include <stdint.h>

#include "base/wide_text.h"

// The lock's name, "Local\\PaxoltUnpack-" and 16 hex digits, into `name` (64 units).
static void lock_name(const wchar_t* target_directory, wchar_t (&name)[64]) {
    // Mutex names cannot hold backslashes and are case-sensitive while paths are not, so the
    // name carries a hash of the upper-cased target directory. The removal of older versions
    // asks for names on a thread of its own: the copy is this call's.
    wchar_t folded[path_capacity];
    int length = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, target_directory, -1, folded, path_capacity);
    const wchar_t* key = length > 0 ? folded : target_directory;
    uint64_t hash = 0xCBF29CE484222325ull;  // 64-bit FNV-1a
    for (; *key != L'\0'; ++key) {
        hash = (hash ^ static_cast<uint16_t>(*key)) * 0x100000001B3ull;
    }
    copy_bounded(name, 64, L"Local\\PaxoltUnpack-");
    wchar_t* digit = name + wcslen(name);
    for (int shift = 60; shift >= 0; shift -= 4) {
        *digit++ = L"0123456789abcdef"[(hash >> shift) & 0xF];
    }
    *digit = L'\0';
}

HANDLE lock_target_directory(const wchar_t* target_directory) {
    wchar_t name[64];
    lock_name(target_directory, name);
    HANDLE lock = CreateMutexW(nullptr, FALSE, name);
    if (lock != nullptr) {
        // WAIT_ABANDONED means a launcher died while unpacking; the checksums catch any
        // file it left half written, so we carry on either way.
        (void)WaitForSingleObject(lock, INFINITE);
    }
    return lock;
}

void unlock_target_directory(HANDLE lock) {
    if (lock != nullptr) {
        (void)ReleaseMutex(lock);
        (void)CloseHandle(lock);
    }
}

bool target_directory_is_locked(const wchar_t* target_directory) {
    wchar_t name[64];
    lock_name(target_directory, name);
    // No such mutex: no launcher has the folder's lock, or ever had it while this one exists.
    HANDLE lock = OpenMutexW(SYNCHRONIZE, FALSE, name);
    if (lock == nullptr) {
        return false;
    }
    DWORD result = WaitForSingleObject(lock, 0);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
        (void)ReleaseMutex(lock);
    }
    (void)CloseHandle(lock);
    return result == WAIT_TIMEOUT;
}
