// The keys of the path spec language: one table for the launcher, which expands them, and
// for the build tool, which rejects a spec that could never expand before it ships.
#pragma once
#include <stddef.h>

#include <type_traits>

enum class path_spec_key {
    temp,
    program,
    program_base,
    program_dir,
    pid,
    home,
    cache_dir,
    company,
    product,
    version,
    file_version,
    product_version,
    random,
    time_us,
    time,
};

struct path_spec_key_entry {
    const char* name;  // upper-case ASCII, as written in braces
    path_spec_key key;
};

constexpr path_spec_key_entry path_spec_keys[] = {
    {"TEMP", path_spec_key::temp},
    {"PROGRAM", path_spec_key::program},
    {"PROGRAM_BASE", path_spec_key::program_base},
    {"PROGRAM_DIR", path_spec_key::program_dir},
    {"PID", path_spec_key::pid},
    {"HOME", path_spec_key::home},
    {"CACHE_DIR", path_spec_key::cache_dir},
    {"COMPANY", path_spec_key::company},
    {"PRODUCT", path_spec_key::product},
    {"VERSION", path_spec_key::version},
    {"FILE_VERSION", path_spec_key::file_version},
    {"PRODUCT_VERSION", path_spec_key::product_version},
    {"RANDOM", path_spec_key::random},
    {"TIME_US", path_spec_key::time_us},
    {"TIME", path_spec_key::time},
};

// A key name holds at most this many UTF-16 units (1024 with a terminator); a longer one
// can match no key, and the expansion refuses it instead of cutting it short.
constexpr size_t path_spec_key_name_limit = 1023;

// The key whose name is the whole of `name` (`length` units of UTF-16, or of UTF-8 on the
// build machine), or nullptr. Only ASCII letters are folded: 'a'-'z' equal 'A'-'Z'.
template <typename Unit>
const path_spec_key_entry* find_path_spec_key(const Unit* name, size_t length) {
    for (const path_spec_key_entry& entry : path_spec_keys) {
        size_t i = 0;
        for (; i < length && entry.name[i] != '\0'; ++i) {
            // Compared as code values, so a non-ASCII unit or byte never equals a key letter.
            unsigned long unit = static_cast<std::make_unsigned_t<Unit>>(name[i]);
            if (unit >= 'a' && unit <= 'z') {
                unit -= 'a' - 'A';
            }
            if (unit != static_cast<unsigned char>(entry.name[i])) {
                break;
            }
        }
        if (i == length && entry.name[i] == '\0') {
            return &entry;
        }
    }
    return nullptr;
}
