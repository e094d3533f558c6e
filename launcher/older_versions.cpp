// How a folder is taken away safely, one step at a time:
//
// 1. Only a folder beside our own whose marker names our company and product, with a lower
//    version or our version's other build, is a candidate. A folder without the marker, of
//    another product or of a higher version is never touched.
// 2. A folder whose unpack lock is held is being written: it is left.
// 3. Nothing may hold a file of it. A program started from the folder by the application
//    may outlive it and its pin, and anything may hold a file of it open or mapped. Every
//    file, whatever its name, is opened for writing and deleting, shared with no one:
//    Windows refuses writing to the file of a running image or a loaded module (a .pyd, a
//    .node, an .ocx are DLLs by other names), and refuses an open shared with no one while
//    anyone holds the file. A file mapped by a process that has closed its handle to it
//    passes that open, but not the next test: on that handle, which no one shares, the
//    file is marked for deletion and the mark taken away again at once, and a mapped file
//    refuses the mark. If any file is held, the folder is left as it is.
// 4. Only then is it claimed, by renaming it to a trash name beside it. Every launcher and
//    application of that build holds the folder's pin (launcher/target_folder.h), which
//    does not share deleting, so the rename fails for as long as any of them runs: the
//    folder stays. A claimed folder is never given its name back: only deletions remain.
// 5. Its contents go, reparse points as links (never what they point to), the marker last;
//    then the folder. Files go by POSIX semantics where the file system has them: the name
//    goes at once even while a scanner still holds the file, so the folder can go too. A
//    start that finds trash finishes it the same way, after the same test of its files: a
//    trash folder keeps its marker to the end, and one without a marker is empty or left
//    alone.
//
// Each step above is one call of the system's that either happens whole or not at all (a
// rename, a deletion), so the process may end between any two: a claimed folder is trash
// with its marker until its last file, which a later start finishes, and a folder that got
// no trash name was never touched. The thread uses no C runtime and no heap of its own; the
// launcher's exit, which waits for it only briefly, ends the process at once if it is still
// at work (launcher/launcher_main.cpp), so no lock it may hold inside a system call is
// waited on.
#include "launcher/older_versions.h"

#include <string.h>
#include <windows.h>

#include <atomic>

#include "base/config.h"
#include "base/paths.h"
#include "base/wide_text.h"
#include "shared/launcher_data.h"
#include "launcher/target_folder.h"
#include "launcher/unpack_lock.h"

// A folder name holds at most MAX_PATH units; a longer one is nobody's version folder.
static constexpr size_t folder_name_capacity = MAX_PATH;
// Folders looked at in one start; more are for the starts after it.
static constexpr size_t max_candidates = 64;
// Deeper trees are left for a person to remove: the walk keeps one frame a level.
static constexpr int max_depth = 64;
// What the launcher's exit waits for the removal at most: a command-line tool run in a loop
// must not pay for it at every exit. Cut off, the removal leaves what the steps above say.
static constexpr DWORD stop_wait_ms = 30;
// FileDispositionInfoEx, 21 in the platform's enumeration; this toolchain's header hides it
// behind a version test that no _WIN32_WINNT passes.
static constexpr FILE_INFO_BY_HANDLE_CLASS file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

static wchar_t product_folder[path_capacity];
static wchar_t own_folder_name[path_capacity];
static wchar_t candidates[max_candidates][folder_name_capacity];
// The path being walked, grown and cut back one name at a time.
static wchar_t walk_path[path_capacity];
static std::atomic<bool> stop_requested{false};
static HANDLE remover;

void (*older_version_claimed_hook)() = nullptr;
// Set while a file carries the test's mark for deletion: the exit waits for it to be taken
// away before it ends the process, which would otherwise take the file with the handle.
static std::atomic<bool> marking{false};

static bool stopping() { return stop_requested.load(std::memory_order_relaxed); }

static bool same_name(const wchar_t* a, const wchar_t* b) {
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

static bool starts_with(const wchar_t* text, const wchar_t* prefix) {
    int length = static_cast<int>(wcslen(prefix));
    return static_cast<int>(wcslen(text)) >= length &&
           CompareStringOrdinal(text, length, prefix, length, TRUE) == CSTR_EQUAL;
}

// "A.B.C.D" into four numbers; false for anything else.
static bool parse_version(const wchar_t* text, uint32_t (&parts)[4]) {
    for (int part = 0; part < 4; ++part) {
        uint32_t value = 0;
        int digits = 0;
        for (; *text >= L'0' && *text <= L'9' && digits < 5; ++text, ++digits) {
            value = value * 10 + static_cast<uint32_t>(*text - L'0');
        }
        if (digits == 0 || value > 65535 || *text != (part < 3 ? L'.' : L'\0')) {
            return false;
        }
        parts[part] = value;
        text += part < 3 ? 1 : 0;
    }
    return true;
}

// Below 0 when `a` is the older version, 0 when they are the same, above 0 when newer.
static int compare_versions(const uint32_t (&a)[4], const uint32_t (&b)[4]) {
    for (int part = 0; part < 4; ++part) {
        if (a[part] != b[part]) {
            return a[part] < b[part] ? -1 : 1;
        }
    }
    return 0;
}

// What a marker says of a folder beside ours.
enum class kinship { stranger, ours_to_remove, ours_to_keep };

static kinship kinship_of(const folder_marker& marker) {
    uint32_t theirs[4];
    uint32_t ours[4];
    if (wcscmp(marker.company, config_company) != 0 || wcscmp(marker.product, config_product) != 0 ||
        !parse_version(marker.version, theirs) || !parse_version(config_version, ours)) {
        return kinship::stranger;
    }
    int order = compare_versions(theirs, ours);
    return order < 0 || (order == 0 && wcscmp(marker.build, config_build) != 0) ? kinship::ours_to_remove
                                                                               : kinship::ours_to_keep;
}

// Appends `name` to walk_path, which is `length` units long; false when it does not fit.
static bool push_name(size_t length, const wchar_t* name) {
    walk_path[length] = L'\0';
    return join_path(walk_path, path_capacity, walk_path, name);
}

static bool is_dot_name(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Opens walk_path's entries one after another; INVALID_HANDLE_VALUE when it cannot be read.
static HANDLE first_entry(size_t length, WIN32_FIND_DATAW& entry) {
    if (!push_name(length, L"*")) {
        return INVALID_HANDLE_VALUE;
    }
    HANDLE find = FindFirstFileExW(walk_path, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    walk_path[length] = L'\0';
    return find;
}

static bool set_delete_disposition(HANDLE file, bool remove) {
    FILE_DISPOSITION_INFO disposition = {static_cast<BOOLEAN>(remove ? TRUE : FALSE)};
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// True when nothing holds the file at walk_path, whose attributes are `attributes`: it opens
// for writing and deleting, shared with no one, and on that handle it takes the mark for
// deletion, which a file mapped into any process refuses even when no handle to the file is
// left. The mark is taken away at once; the handle is ours alone, so no one else sees it.
// A read-only file refuses writing and the mark whoever holds it, so its attribute is set
// aside for the test and put back after.
static bool file_is_free(DWORD attributes) {
    bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
    if (read_only && !SetFileAttributesW(walk_path, writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL)) {
        return false;
    }
    HANDLE file = CreateFileW(walk_path, FILE_WRITE_DATA | DELETE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    marking.store(true);
    bool free = file != INVALID_HANDLE_VALUE && set_delete_disposition(file, true);
    // A mark that cannot be taken away goes with the handle, as the removal would take the
    // file anyway; counted as held, the folder is kept all the same (and a start of its own
    // version writes the file again).
    if (free && !set_delete_disposition(file, false)) {
        free = false;
    }
    marking.store(false);
    if (file != INVALID_HANDLE_VALUE) {
        (void)CloseHandle(file);
    }
    if (read_only) {
        (void)SetFileAttributesW(walk_path, attributes);
    }
    return free;
}

// True when a file below walk_path (`length` units) is held, or when the tree cannot be
// read whole: either way, in use for all we know.
static bool files_in_use(size_t length, int depth) {
    WIN32_FIND_DATAW entry;
    HANDLE find = first_entry(length, entry);
    if (find == INVALID_HANDLE_VALUE) {
        return GetLastError() != ERROR_FILE_NOT_FOUND;
    }
    bool in_use = false;
    do {
        if (is_dot_name(entry.cFileName) || (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            continue;
        }
        if (stopping() || !push_name(length, entry.cFileName)) {
            in_use = true;
        } else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            in_use = depth >= max_depth || files_in_use(wcslen(walk_path), depth + 1);
        } else {
            in_use = !file_is_free(entry.dwFileAttributes);
        }
        walk_path[length] = L'\0';
    } while (!in_use && FindNextFileW(find, &entry));
    (void)FindClose(find);
    return in_use;
}

// Deletes the entry at walk_path, whose attributes are `attributes`; a link goes as a link.
// With POSIX semantics, read-only or not, where the system has them (NTFS from Windows 10
// 1809 on); elsewhere the classic delete, the read-only attribute taken away first.
static bool delete_entry(DWORD attributes) {
    HANDLE entry = CreateFileW(walk_path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (entry != INVALID_HANDLE_VALUE) {
        FILE_DISPOSITION_INFO_EX disposition = {FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                                FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
        bool deleted = SetFileInformationByHandle(entry, file_disposition_info_ex, &disposition, sizeof disposition);
        (void)CloseHandle(entry);
        if (deleted) {
            return true;
        }
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        (void)SetFileAttributesW(walk_path, attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(walk_path) != FALSE
                                                        : DeleteFileW(walk_path) != FALSE;
}

// Deletes everything below walk_path (`length` units), without following reparse points;
// at the top of the folder, its marker last. True when all of it went.
static bool remove_contents(size_t length, int depth) {
    WIN32_FIND_DATAW entry;
    HANDLE find = first_entry(length, entry);
    if (find == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    bool removed = true;
    bool has_marker = false;
    do {
        if (is_dot_name(entry.cFileName)) {
            continue;
        }
        if (depth == 0 && same_name(entry.cFileName, FOLDER_MARKER_NAME)) {
            has_marker = true;
            continue;
        }
        if (stopping() || !push_name(length, entry.cFileName)) {
            removed = false;
            break;
        }
        DWORD attributes = entry.dwFileAttributes;
        bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A link to a folder (a junction or a symbolic link) goes as a folder, and only the
        // link goes; its target is never entered.
        if (folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            removed = depth < max_depth && remove_contents(wcslen(walk_path), depth + 1) && removed;
        }
        removed = delete_entry(attributes) && removed;
        walk_path[length] = L'\0';
    } while (FindNextFileW(find, &entry));
    (void)FindClose(find);
    if (removed && has_marker && !stopping()) {
        removed = push_name(length, FOLDER_MARKER_NAME) && delete_entry(FILE_ATTRIBUTE_NORMAL);
        walk_path[length] = L'\0';
    }
    return removed;
}

// Deletes the claimed folder at walk_path (`length` units) with all its contents; a step
// that fails leaves trash with its marker for a later start.
static void remove_claimed(size_t length) {
    if (remove_contents(length, 0) && !stopping()) {
        (void)RemoveDirectoryW(walk_path);
    }
}

// A trash name of our own beside the folders: the prefix, our process id and a count.
static bool make_trash_path(wchar_t* path, unsigned count) {
    wchar_t process_id[decimal_capacity];
    wchar_t number[decimal_capacity];
    format_decimal(GetCurrentProcessId(), process_id);
    format_decimal(count, number);
    wchar_t name[folder_name_capacity] = TRASH_PREFIX;
    append_bounded(name, folder_name_capacity, process_id);
    append_bounded(name, folder_name_capacity, L"-");
    append_bounded(name, folder_name_capacity, number);
    return join_path(path, path_capacity, product_folder, name);
}

static void remove_folder_beside(const wchar_t* name, unsigned count) {
    wchar_t path[path_capacity];
    if (!join_path(path, path_capacity, product_folder, name)) {
        return;
    }
    folder_marker marker;
    bool marked = read_folder_marker(path, marker);
    bool trash = starts_with(name, TRASH_PREFIX);
    // Trash of ours keeps our marker until its last file; without one it is either empty,
    // and goes, or not ours, and stays.
    if (trash && !marked) {
        (void)RemoveDirectoryW(path);
        return;
    }
    if (!marked || kinship_of(marker) == kinship::stranger ||
        (!trash && (kinship_of(marker) != kinship::ours_to_remove || target_directory_is_locked(path)))) {
        return;
    }
    // Every file unused first: a folder that anything holds is left with its name.
    copy_bounded(walk_path, path_capacity, path);
    size_t length = wcslen(walk_path);
    if (files_in_use(length, 0) || stopping()) {
        return;
    }
    if (!trash) {
        wchar_t trash_path[path_capacity];
        // Sharing violation or access denied: a launcher or its application holds the pin.
        if (!make_trash_path(trash_path, count) || !MoveFileExW(path, trash_path, 0)) {
            return;
        }
        copy_bounded(walk_path, path_capacity, trash_path);
        length = wcslen(walk_path);
        if (older_version_claimed_hook != nullptr) {
            older_version_claimed_hook();
        }
    }
    remove_claimed(length);
}

static DWORD WINAPI remove_older_versions(void*) {
    // Below every other thread of the launcher and its application, for disk as for processor.
    (void)SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);
    // The names first, then the work: the folder changes while we take folders away.
    size_t count = 0;
    WIN32_FIND_DATAW entry;
    copy_bounded(walk_path, path_capacity, product_folder);
    HANDLE find = first_entry(wcslen(walk_path), entry);
    if (find == INVALID_HANDLE_VALUE) {
        return 0;
    }
    do {
        DWORD attributes = entry.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
            !is_dot_name(entry.cFileName) && !same_name(entry.cFileName, own_folder_name) &&
            wcslen(entry.cFileName) < folder_name_capacity) {
            copy_bounded(candidates[count++], folder_name_capacity, entry.cFileName);
        }
    } while (count < max_candidates && FindNextFileW(find, &entry));
    (void)FindClose(find);
    for (size_t i = 0; i < count && !stopping(); ++i) {
        remove_folder_beside(candidates[i], static_cast<unsigned>(i));
    }
    return 0;
}

void start_removing_older_versions(const wchar_t* target_directory) {
    if ((config_flags & LAUNCHER_FLAG_REMOVE_OLDER_VERSIONS) == 0) {
        return;
    }
    // The product's folder is the target's parent; a target at a drive's root has none.
    const wchar_t* last = wcsrchr(target_directory, L'\\');
    if (last == nullptr || last == target_directory || last[1] == L'\0' || last[-1] == L':' ||
        static_cast<size_t>(last - target_directory) >= path_capacity) {
        return;
    }
    size_t parent_units = static_cast<size_t>(last - target_directory);
    memcpy(product_folder, target_directory, parent_units * sizeof(wchar_t));
    product_folder[parent_units] = L'\0';
    copy_bounded(own_folder_name, path_capacity, last + 1);
    stop_requested.store(false);
    remover = CreateThread(nullptr, 256 * 1024, remove_older_versions, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION,
                           nullptr);
}

bool stop_removing_older_versions() {
    if (remover == nullptr) {
        return true;
    }
    stop_requested.store(true);
    bool ended = WaitForSingleObject(remover, stop_wait_ms) == WAIT_OBJECT_0;
    // Two calls of the system's at most: the mark is never left on a file that stays.
    while (!ended && marking.load()) {
        Sleep(1);
    }
    (void)CloseHandle(remover);
    remover = nullptr;
    return ended;
}
