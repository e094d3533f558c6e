#include "launcher/secure_folder.h"

#include <stddef.h>
#include <string.h>

#include "base/fatal.h"
#include "base/paths.h"
#include "base/security_services.h"
#include "base/wide_text.h"
#include "shared/path_spec_keys.h"
#include "launcher/target_folder.h"
#include "pathspec/path_spec.h"
#include "payload/directories.h"

// Rights to change a folder or a file, or to take either away: writing data, adding files
// and folders, extended attributes and attributes, deleting children or the object itself,
// and changing its DACL or owner; the generic rights that hold them.
static constexpr ACCESS_MASK change_rights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                             FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC |
                                             WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
// SYSTEM (S-1-5-18) and Administrators (S-1-5-32-544) in the layout of a SID: revision,
// count of sub-authorities, the 6-byte authority (5, big-endian), the sub-authorities
// (little-endian).
static constexpr unsigned char local_system_sid[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
static constexpr unsigned char administrators_sid[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};
// A SID's fixed part: revision, count and authority.
static constexpr size_t sid_header_bytes = 8;
// A folder set aside is made afresh; one that is not trusted even then (another program
// swaps it faster than we make it) ends the launcher.
static constexpr int make_attempts = 4;

static bool is_separator(wchar_t unit) { return unit == L'\\' || unit == L'/'; }

// The units of the root of `path`: "\\?\C:" or "C:", "\\?\UNC\server\share" or
// "\\server\share"; 0 for a path of no known form.
static size_t root_units(const wchar_t* path) {
    size_t at = has_long_path_prefix(path) ? 4 : 0;
    bool share = at == 4 ? wcsncmp(path + 4, L"UNC\\", 4) == 0 : (path[0] == L'\\' && path[1] == L'\\');
    if (share) {
        at += at == 4 ? 4 : 2;
        // The server's name and the share's.
        for (int names = 0; names < 2; ++names) {
            while (path[at] != L'\0' && path[at] != L'\\') {
                ++at;
            }
            if (names == 0 && path[at] == L'\\') {
                ++at;
            }
        }
        return at;
    }
    return path[at] != L'\0' && path[at + 1] == L':' ? at + 2 : 0;
}

// The folder `spec` starts from, as it stands in the spec, into `base` (`capacity` units).
static void spec_base_folder(const wchar_t* spec, wchar_t* base, size_t capacity) {
    if (spec[0] == L'{') {
        const wchar_t* close = wcschr(spec, L'}');
        const path_spec_key_entry* entry =
            close != nullptr ? find_path_spec_key(spec + 1, static_cast<size_t>(close - spec - 1),
                                                  path_spec_reader::launcher)
                             : nullptr;
        if (entry != nullptr) {
            switch (entry->key) {
                case path_spec_key::temp:
                case path_spec_key::home:
                case path_spec_key::cache_dir:
                case path_spec_key::program_dir: {
                    // The key alone, written as the spec writes it.
                    wchar_t key[32];
                    size_t units = static_cast<size_t>(close - spec) + 1;
                    if (units < sizeof key / sizeof key[0]) {
                        memcpy(key, spec, units * sizeof(wchar_t));
                        key[units] = L'\0';
                        if (expand_path_spec(base, key, capacity)) {
                            return;
                        }
                    }
                    break;
                }
                case path_spec_key::program:
                case path_spec_key::program_base:
                    if (expand_path_spec(base, L"{PROGRAM_DIR}", capacity)) {
                        return;
                    }
                    break;
                default:
                    break;
            }
        }
        copy_bounded(base, capacity, L".");
        return;
    }
    // Literal folders up to the last separator before the first key; none: the current folder.
    size_t last_separator = 0;
    bool separated = false;
    for (size_t i = 0; spec[i] != L'\0' && spec[i] != L'{'; ++i) {
        if (is_separator(spec[i])) {
            last_separator = i;
            separated = true;
        }
    }
    if (!separated || last_separator + 2 > capacity) {
        copy_bounded(base, capacity, L".");
        return;
    }
    // With the separator itself, so that "\" and "C:\" stay roots.
    memcpy(base, spec, (last_separator + 1) * sizeof(wchar_t));
    base[last_separator + 1] = L'\0';
}

size_t path_spec_base_units(const wchar_t* spec, const wchar_t* target_directory) {
    wchar_t base[path_capacity];
    spec_base_folder(spec, base, path_capacity);
    make_full_path(base, path_capacity);
    make_long_path(base, path_capacity);
    size_t units = wcslen(base);
    while (units > 0 && base[units - 1] == L'\\') {
        base[--units] = L'\0';
    }
    if (units > 0 && wcsncmp(target_directory, base, units) == 0 &&
        (target_directory[units] == L'\0' || target_directory[units] == L'\\')) {
        return units;
    }
    return root_units(target_directory);
}

void move_to_elevated_folder(wchar_t* target_directory, size_t capacity, size_t base_units) {
    size_t units = wcslen(target_directory);
    size_t split = units;
    if (units > base_units) {
        // The backslash before the last name; the one that ends the base is the first such.
        split = units - 1;
        while (target_directory[split] != L'\\') {
            --split;
        }
    }
    static constexpr wchar_t inserted[] = L"\\" ELEVATED_FOLDER_NAME;
    size_t inserted_units = wcslen(inserted);
    if (units + inserted_units + 1 > capacity) {
        fatal_target_path_error(target_directory, ELEVATED_FOLDER_NAME);
    }
    memmove(target_directory + split + inserted_units, target_directory + split,
            (units - split + 1) * sizeof(wchar_t));
    memcpy(target_directory + split, inserted, inserted_units * sizeof(wchar_t));
}

void refuse_links_below_base(const wchar_t* target_directory, size_t base_units, bool any_reparse_point) {
    wchar_t path[path_capacity];
    copy_bounded(path, path_capacity, target_directory);
    size_t units = wcslen(path);
    // The target is looked at even when it is the base itself.
    for (size_t end = base_units < units ? base_units + 1 : units; end <= units; ++end) {
        if (end != units && path[end] != L'\\') {
            continue;
        }
        wchar_t kept = path[end];
        path[end] = L'\0';
        // The entry's own attributes, never those of what a link leads to.
        DWORD attributes = GetFileAttributesW(path);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return;
        }
        bool refused = any_reparse_point ? (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 : is_link(path, attributes);
        if (refused) {
            fatal_link_error(path);
        }
        path[end] = kept;
    }
}

// True when `sid`, of which `room` bytes may be read, is `expected` (`size` bytes).
static bool is_sid(const unsigned char* sid, size_t room, const unsigned char* expected, size_t size) {
    // The count of sub-authorities first: it says how much of the SID there is to compare.
    return room >= sid_header_bytes && sid[1] == expected[1] && room >= size && memcmp(sid, expected, size) == 0;
}

static bool is_trusted_sid(const unsigned char* sid, size_t room, const unsigned char* also_trusted) {
    if (is_sid(sid, room, local_system_sid, sizeof local_system_sid) ||
        is_sid(sid, room, administrators_sid, sizeof administrators_sid)) {
        return true;
    }
    return also_trusted != nullptr &&
           is_sid(sid, room, also_trusted, sid_header_bytes + 4 * static_cast<size_t>(also_trusted[1]));
}

bool folder_security_is_trusted(const void* owner, SECURITY_DESCRIPTOR_CONTROL control, const ACL* dacl,
                                const void* also_trusted, bool protection_optional) {
    const auto* extra = static_cast<const unsigned char*>(also_trusted);
    // The system hands out an owner in a descriptor of its own: a whole SID.
    if (owner == nullptr || !is_trusted_sid(static_cast<const unsigned char*>(owner), SECURITY_MAX_SID_SIZE, extra)) {
        return false;
    }
    // No DACL at all lets everyone do everything.
    if ((control & SE_DACL_PRESENT) == 0 || dacl == nullptr ||
        (!protection_optional && (control & SE_DACL_PROTECTED) == 0)) {
        return false;
    }
    // The ACEs follow the ACL's header, each as long as its own header says, all within
    // the ACL's size.
    const auto* at = reinterpret_cast<const unsigned char*>(dacl) + sizeof(ACL);
    const auto* end = reinterpret_cast<const unsigned char*>(dacl) + dacl->AclSize;
    for (WORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER header;
        if (end < at || static_cast<size_t>(end - at) < sizeof header) {
            return false;
        }
        memcpy(&header, at, sizeof header);
        size_t ace_bytes = header.AceSize;
        if (ace_bytes < sizeof header || ace_bytes > static_cast<size_t>(end - at)) {
            return false;
        }
        if (header.AceType != ACCESS_DENIED_ACE_TYPE) {
            // Object, callback and compound ACEs are not what this launcher makes.
            constexpr size_t sid_offset = offsetof(ACCESS_ALLOWED_ACE, SidStart);
            if (header.AceType != ACCESS_ALLOWED_ACE_TYPE || ace_bytes < sid_offset + sid_header_bytes) {
                return false;
            }
            ACCESS_MASK mask;
            memcpy(&mask, at + offsetof(ACCESS_ALLOWED_ACE, Mask), sizeof mask);
            // An inherit-only ACE counts as well: it is what the files below get.
            if ((mask & change_rights) != 0 && !is_trusted_sid(at + sid_offset, ace_bytes - sid_offset, extra)) {
                return false;
            }
        }
        at += ace_bytes;
    }
    return true;
}

bool elevated_folder_security_text(const wchar_t* user_sid, wchar_t* text, size_t capacity) {
    // P: protected, inheriting nothing from above. OICI: every file and folder below gets
    // the ACE too. 0x1200a9: read, execute (and traverse), attributes, security and
    // synchronize.
    static constexpr wchar_t head[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;";
    if (wcslen(head) + wcslen(user_sid) + 2 > capacity) {
        return false;
    }
    copy_bounded(text, capacity, head);
    append_bounded(text, capacity, user_sid);
    append_bounded(text, capacity, L")");
    return true;
}

// Makes the folder `path` with the elevated folder's security; false with the system's
// error in GetLastError.
static bool make_protected_folder(const wchar_t* path, const wchar_t* security_text) {
    PSECURITY_DESCRIPTOR descriptor = security_descriptor_from_text(security_text);
    if (descriptor == nullptr) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    bool made = CreateDirectoryW(path, &attributes) != FALSE;
    DWORD error = GetLastError();
    (void)LocalFree(descriptor);
    SetLastError(error);
    return made;
}

// True when the folder open in `folder` is a folder of its own, with security that can be
// trusted.
static bool folder_can_be_trusted(HANDLE folder, const unsigned char* user_sid) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(folder, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (get_owner_and_dacl(folder, &owner, &dacl, &control, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool for_tests = trusts_token_user_for_tests();
    bool trusted = folder_security_is_trusted(owner, control, dacl, for_tests ? user_sid : nullptr, for_tests);
    (void)LocalFree(descriptor);
    return trusted;
}

// Renames `path` to a trash name beside it, which the removal of older versions finishes
// when it finds the marker in it; the system's error code, 0 when it is done.
static DWORD set_aside(const wchar_t* path) {
    wchar_t trash[path_capacity];
    copy_bounded(trash, path_capacity, path);
    wchar_t* last_backslash = wcsrchr(trash, L'\\');
    if (last_backslash == nullptr) {
        return ERROR_BAD_PATHNAME;
    }
    // A name of this process's and this moment's own.
    wchar_t process_id[decimal_capacity];
    wchar_t ticks[decimal_capacity];
    format_decimal(GetCurrentProcessId(), process_id);
    format_decimal(static_cast<int64_t>(GetTickCount64()), ticks);
    last_backslash[1] = L'\0';
    append_bounded(trash, path_capacity, TRASH_PREFIX L"elevated-");
    append_bounded(trash, path_capacity, process_id);
    append_bounded(trash, path_capacity, L"-");
    append_bounded(trash, path_capacity, ticks);
    // The rename takes a link as the link itself, not what it leads to.
    return MoveFileExW(path, trash, 0) ? 0 : GetLastError();
}

HANDLE pin_elevated_folder(const wchar_t* target_directory, size_t base_units) {
    unsigned char user_sid[sid_capacity];
    wchar_t user_text[192];
    wchar_t security_text[320];
    if (!process_user_sid(user_sid) || !sid_text(user_sid, user_text, 192) ||
        !elevated_folder_security_text(user_text, security_text, 320)) {
        fatal_folder_error(target_directory, ERROR_INVALID_SID);
    }
    // The folders above it, as for any start; one that cannot be made shows up below.
    wchar_t parent[path_capacity];
    copy_bounded(parent, path_capacity, target_directory);
    wchar_t* last_backslash = wcsrchr(parent, L'\\');
    if (last_backslash != nullptr) {
        *last_backslash = L'\0';
        (void)create_directory_tree(parent);
    }
    DWORD error = ERROR_ACCESS_DENIED;
    for (int attempt = 0; attempt < make_attempts; ++attempt) {
        // The pin of any start, with the right to read the folder's security; a reparse
        // point is opened as itself. Without FILE_SHARE_DELETE no one renames it while it
        // is held, nor any folder above it.
        HANDLE folder = CreateFileW(target_directory, READ_CONTROL | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (folder == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
                fatal_folder_error(target_directory, error);
            }
            // Made with its security whole: there is no moment when others may write it.
            if (!make_protected_folder(target_directory, security_text)) {
                error = GetLastError();
                if (error != ERROR_ALREADY_EXISTS) {
                    fatal_folder_error(target_directory, error);
                }
            }
            continue;
        }
        if (folder_can_be_trusted(folder, user_sid)) {
            // Pinned: nothing from the base down can be swapped for a link any more.
            refuse_links_below_base(target_directory, base_units, true);
            return folder;
        }
        (void)CloseHandle(folder);
        error = set_aside(target_directory);
        if (error != 0) {
            fatal_folder_error(target_directory, error);
        }
        error = ERROR_ACCESS_DENIED;
    }
    fatal_folder_error(target_directory, error);
}
