#include "launcher/unpack_lock.h"

#include <stdint.h>

#include "base/wide_text.h"

HANDLE lock_target_directory(const wchar_t* target_directory) {
    // Mutex names cannot hold backslashes and are case-sensitive while paths are not, so the
    // name carries a hash of the upper-cased target directory.
    static wchar_t folded[path_capacity];
    int length = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, target_directory, -1, folded, path_capacity);
    const wchar_t* key = length > 0 ? folded : target_directory;
    uint64_t hash = 0xCBF29CE484222325ull;  // 64-bit FNV-1a
    for (; *key != L'\0'; ++key) {
        hash = (hash ^ static_cast<uint16_t>(*key)) * 0x100000001B3ull;
    }
    wchar_t name[64] = L"Local\\PaxoltUnpack-";
    wchar_t* digit = name + wcslen(name);
    for (int shift = 60; shift >= 0; shift -= 4) {
        *digit++ = L"0123456789abcdef"[(hash >> shift) & 0xF];
    }
    *digit = L'\0';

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
