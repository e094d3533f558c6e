#include "pathspec/path_spec.h"

#include <windows.h>
#include <shlobj.h>

#include "base/config.h"
#include "base/fatal.h"
#include "base/paths.h"
#include "base/shell_services.h"
#include "base/wide_text.h"
#include "shared/path_spec_keys.h"
#include "shared/path_spec_syntax.h"
#include "pathspec/run_scoped.h"

// The system calls take their buffer sizes as 32 bits; a larger room is more than any
// path needs, so it is offered as the largest size they take.
static DWORD system_size(uint64_t room) {
    return room > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(room);
}

bool get_folder_path(wchar_t* text, int32_t folder_id, uint64_t capacity) {
    wchar_t folder[MAX_PATH];
    // No owner window, the current user's token, the folder where it is now.
    if (shell_get_folder_path(nullptr, folder_id, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) {
        return false;
    }
    append_bounded(text, capacity, folder);
    return true;
}

// The launcher's own path at `end`. False when the system gives none.
static bool append_launcher_path(wchar_t* end, uint64_t room) {
    const wchar_t* launcher_path = get_launcher_path();
    if (launcher_path[0] == L'\0') {
        return false;
    }
    append_bounded(end, room, launcher_path);
    return true;
}

// The system's folder for temporary files at `end`, with its trailing backslash.
static bool append_temp_path(wchar_t* end, uint64_t room) {
    DWORD size = system_size(room);
    // The result is the length without the NUL, or the size needed with the NUL when the
    // buffer is too small (the buffer's content is then not defined); 0 on failure.
    DWORD length = GetTempPathW(size, end);
    if (length == 0) {
        end[0] = L'\0';
        return false;
    }
    if (length >= size) {
        // Like any other value, a folder that does not fit is never dropped or cut short.
        abnormal_stop();
    }
    return true;
}

static bool ends_in_exe(const wchar_t* text, size_t length) {
    if (length < 4) {
        return false;
    }
    const wchar_t* tail = text + length - 4;
    for (size_t i = 0; i < 4; ++i) {
        wchar_t unit = tail[i];
        if (unit >= L'A' && unit <= L'Z') {
            unit = static_cast<wchar_t>(unit + (L'a' - L'A'));
        }
        if (unit != L".exe"[i]) {
            return false;
        }
    }
    return true;
}

// Appends the value of `key` at `end`. False for a failed system lookup.
static bool append_key_value(path_spec_key key, wchar_t* end, uint64_t room) {
    switch (key) {
        case path_spec_key::temp:
            return append_temp_path(end, room);
        case path_spec_key::program:
            return append_launcher_path(end, room);
        case path_spec_key::program_base: {
            if (!expand_path_spec(end, L"{PROGRAM}", room)) {
                return false;
            }
            size_t length = wcslen(end);
            if (ends_in_exe(end, length)) {
                end[length - 4] = L'\0';
            }
            return true;
        }
        case path_spec_key::program_dir: {
            if (!expand_path_spec(end, L"{PROGRAM}", room)) {
                return false;
            }
            wchar_t* last_backslash = wcsrchr(end, L'\\');
            if (last_backslash != nullptr) {
                *last_backslash = L'\0';
            }
            return true;
        }
        case path_spec_key::pid:
            append_process_id(end, room);
            return true;
        case path_spec_key::home:
            return get_folder_path(end, CSIDL_PROFILE, room);
        case path_spec_key::cache_dir:
            return get_folder_path(end, CSIDL_LOCAL_APPDATA, room);
        case path_spec_key::company:
            append_bounded(end, room, config_company);
            return true;
        case path_spec_key::product:
            append_bounded(end, room, config_product);
            return true;
        case path_spec_key::version:
        case path_spec_key::file_version:
        case path_spec_key::product_version:
            // One build-time version serves all three.
            append_bounded(end, room, config_version);
            return true;
        case path_spec_key::random:
            append_random_name(end, room);
            return true;
        case path_spec_key::time_us:
            append_time_us(end, room);
            return true;
        case path_spec_key::time:
            append_start_time(end, room);
            return true;
        case path_spec_key::build:
            break;  // the tool's own: the launcher's lookup never gives it
    }
    return false;
}

// Folder keys lose their trailing backslashes, so that "{HOME}\x" never doubles one.
static bool trims_trailing_backslashes(path_spec_key key) {
    return key == path_spec_key::temp || key == path_spec_key::home || key == path_spec_key::cache_dir;
}

bool expand_path_spec(wchar_t* output, const wchar_t* spec, uint64_t capacity) {
    if (capacity == 0) {
        return false;  // not even the terminator fits
    }
    output[0] = L'\0';
    uint64_t length = 0;
    auto literal = [&](wchar_t unit) {
        // Only the terminator's unit left: a literal fails softly, unlike a value.
        if (capacity - length <= 1) {
            return false;
        }
        output[length++] = unit;
        output[length] = L'\0';
        return true;
    };
    auto key = [&](const wchar_t* name, size_t name_length) {
        const path_spec_key_entry* entry = find_path_spec_key(name, name_length, path_spec_reader::launcher);
        if (entry == nullptr) {
            return false;
        }
        wchar_t* end = output + length;
        if (!append_key_value(entry->key, end, capacity - length)) {
            return false;
        }
        length += bounded_length(end, capacity - length);
        if (trims_trailing_backslashes(entry->key)) {
            // The whole output, not only the value: a root such as "C:\" becomes "C:".
            while (length > 0 && output[length - 1] == L'\\') {
                output[--length] = L'\0';
            }
        }
        return true;
    };
    // A second '{' starts the name again, and a key still open at the end is dropped with
    // its brace. A '}' that closes no key has no meaning in the language, and no key has a
    // name that long: both are refused, not copied or cut short.
    auto event = [](path_spec_event what, const wchar_t*, const wchar_t*) {
        return what == path_spec_event::reopened || what == path_spec_event::unclosed;
    };
    return walk_path_spec(spec, literal, key, event);
}
