#include "launcher/unpack_lock.h"

#include <stdint.h>

#include "base/config.h"
#include "base/paths.h"
#include "base/wide_text.h"
#include "base/write_text.h"
#include "launcher/target_folder.h"

// How often a launcher looks at the lock file again while another session's launcher holds it.
static constexpr DWORD lock_file_retry_ms = 20;
// How long a launcher waits for another's unpack before it says that it waits.
static constexpr ULONGLONG wait_notice_ms = 3000;

// One line on standard error, once a start has waited for a while, so that a person who
// started it sees why nothing happens yet; a graphical launcher without a standard error
// shows nothing. The wait itself goes on for as long as the other unpack takes.
static void say_that_we_wait(bool& said) {
    if (!said) {
        said = true;
        const wchar_t* const line[] = {L"Waiting for another start of ", config_product, L" to finish unpacking.\n"};
        write_text(standard_stream::error, line);
    }
}

// The lock's name, "Local\\PaxoltUnpack-" and 16 hex digits, into `name` (64 units).
static void lock_name(const wchar_t* target_directory, wchar_t (&name)[64]) {
    // Mutex names cannot hold backslashes and are case-sensitive while paths are not, so the
    // name carries a hash of the upper-cased target directory. The removal of older versions
    // asks for names on a thread of its own: the copy is this call's.
    // The path as written, without the \\?\ form, so that every launcher's name for a folder
    // is the same.
    shown_path shown = shown_form(target_directory);
    wchar_t written[path_capacity];
    copy_bounded(written, path_capacity, shown.lead);
    append_bounded(written, path_capacity, shown.rest);
    wchar_t folded[path_capacity];
    int length = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, written, -1, folded, path_capacity);
    const wchar_t* key = length > 0 ? folded : written;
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

unpack_lock lock_target_directory(const wchar_t* target_directory) {
    unpack_lock lock = {nullptr, nullptr};
    wchar_t name[64];
    lock_name(target_directory, name);
    // Launchers of one session wait on the mutex without polling; only its holder waits
    // for the file.
    ULONGLONG waiting_since = GetTickCount64();
    bool said = false;
    lock.mutex = CreateMutexW(nullptr, FALSE, name);
    if (lock.mutex != nullptr) {
        // WAIT_ABANDONED means a launcher died while unpacking; the checksums catch any
        // file it left half written, so we carry on either way.
        if (WaitForSingleObject(lock.mutex, static_cast<DWORD>(wait_notice_ms)) == WAIT_TIMEOUT) {
            say_that_we_wait(said);
            (void)WaitForSingleObject(lock.mutex, INFINITE);
        }
    }
    wchar_t path[path_capacity];
    if (!join_path(path, path_capacity, target_directory, LOCK_FILE_NAME)) {
        return lock;
    }
    // A sharing violation is another launcher's unpack, which may take as long as it takes:
    // we wait, as for the mutex. The file itself stays, so that no one deletes a lock
    // another launcher is about to open.
    // Opened for reading and writing and shared with no one: while a launcher has it open,
    // any other open of it fails, from this machine or another one through a share, and the
    // system closes it with the process however that ends.
    for (;;) {
        HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            lock.file = file;
            return lock;
        }
        if (GetLastError() != ERROR_SHARING_VIOLATION) {
            return lock;
        }
        if (GetTickCount64() - waiting_since >= wait_notice_ms) {
            say_that_we_wait(said);
        }
        Sleep(lock_file_retry_ms);
    }
}

void unlock_target_directory(const unpack_lock& lock) {
    if (lock.file != nullptr) {
        (void)CloseHandle(lock.file);
    }
    if (lock.mutex != nullptr) {
        (void)ReleaseMutex(lock.mutex);
        (void)CloseHandle(lock.mutex);
    }
}

bool target_directory_is_locked(const wchar_t* target_directory) {
    wchar_t name[64];
    lock_name(target_directory, name);
    // No such mutex: no launcher of this session has the folder's lock, or ever had it while
    // this one exists. A launcher of another session holds the folder's pin as it unpacks,
    // and its lock file, both of which the removal meets.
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
