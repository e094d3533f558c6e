// Placeholder until key expansion lands: copies the literal text, drops keys.
#include "pathspec/path_spec.h"

bool expand_path_spec(wchar_t* output, const wchar_t* spec, uint64_t capacity) {
    uint64_t length = 0;
    bool in_key = false;
    output[0] = L'\0';
    for (; *spec != L'\0'; ++spec) {
        if (*spec == L'{') { in_key = true; continue; }
        if (*spec == L'}') { in_key = false; continue; }
        if (in_key) continue;
        if (capacity - length <= 1) return false;
        output[length++] = *spec;
        output[length] = L'\0';
    }
    return true;
}

bool get_folder_path(wchar_t*, int32_t, uint64_t) { return false; }
