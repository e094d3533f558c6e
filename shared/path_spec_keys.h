// The keys of the path spec language: one table for the launcher, which expands them, and
// for the build tool, which rejects a spec that could never expand before it ships, puts
// in the values it knows at build time and counts how long the target folder will be.
#pragma once
#include <stddef.h>

#include <type_traits>

enum class path_spec_key : unsigned char {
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
    build,
};

// The value a key stands for when it is known at build time: the tool checks it as a folder
// name and shows it, and the launcher data section carries it. `none`: the launcher makes
// the value when it runs.
enum class path_spec_value : unsigned char { none, company, product, version, build };

// Who looks a key up. The tool knows every key; the launcher every key but the tool's own.
enum class path_spec_reader : unsigned char { launcher, tool };

// The launcher's fresh RANDOM name: 64 bits in base64url without padding.
constexpr size_t path_spec_random_units = 11;
// TIME_US: the microsecond within its second, with leading zeros.
constexpr size_t path_spec_time_us_digits = 6;
// BUILD: the CRC-32 of the attached data's index in lower-case hex, with leading zeros.
constexpr size_t path_spec_build_digits = 8;

struct path_spec_key_entry {
    const char* name;  // upper-case ASCII, as written in braces
    path_spec_key key;
    path_spec_value value;
    // For a value the tool does not hold when it counts the target folder's length: the
    // fewest units it can have, which the count takes. The folders and the program's path
    // count none: they are the user's machine's own.
    unsigned char fewest_units;
    // The tool puts this key's value in before the spec goes into the launcher, so the
    // launcher never sees the key and its lookup never matches it. These keys stand last.
    bool tools_own;
};

constexpr path_spec_key_entry path_spec_keys[] = {
    {"TEMP", path_spec_key::temp, path_spec_value::none, 0, false},
    {"PROGRAM", path_spec_key::program, path_spec_value::none, 0, false},
    {"PROGRAM_BASE", path_spec_key::program_base, path_spec_value::none, 0, false},
    {"PROGRAM_DIR", path_spec_key::program_dir, path_spec_value::none, 0, false},
    {"PID", path_spec_key::pid, path_spec_value::none, 1, false},
    {"HOME", path_spec_key::home, path_spec_value::none, 0, false},
    {"CACHE_DIR", path_spec_key::cache_dir, path_spec_value::none, 0, false},
    {"COMPANY", path_spec_key::company, path_spec_value::company, 0, false},
    {"PRODUCT", path_spec_key::product, path_spec_value::product, 0, false},
    // One build-time version serves all three.
    {"VERSION", path_spec_key::version, path_spec_value::version, 0, false},
    {"FILE_VERSION", path_spec_key::file_version, path_spec_value::version, 0, false},
    {"PRODUCT_VERSION", path_spec_key::product_version, path_spec_value::version, 0, false},
    {"RANDOM", path_spec_key::random, path_spec_value::none, path_spec_random_units, false},
    {"TIME_US", path_spec_key::time_us, path_spec_value::none, path_spec_time_us_digits, false},
    {"TIME", path_spec_key::time, path_spec_value::none, 1, false},
    // Worked out once the files are packed, after the count, which takes its fixed width.
    {"BUILD", path_spec_key::build, path_spec_value::build, path_spec_build_digits, true},
};

constexpr size_t path_spec_key_count = sizeof path_spec_keys / sizeof path_spec_keys[0];

// The launcher's keys stand first in the table and the tool's own after them, so that the
// launcher's lookup stops before them.
constexpr size_t count_launcher_keys() {
    size_t count = 0;
    while (count < path_spec_key_count && !path_spec_keys[count].tools_own) {
        ++count;
    }
    return count;
}
constexpr size_t path_spec_launcher_keys = count_launcher_keys();
constexpr bool tools_own_keys_stand_last() {
    for (size_t i = path_spec_launcher_keys; i < path_spec_key_count; ++i) {
        if (!path_spec_keys[i].tools_own) {
            return false;
        }
    }
    return true;
}
static_assert(tools_own_keys_stand_last(), "the tool's own keys stand after every key of the launcher");

// A key name holds at most this many UTF-16 units (1024 with a terminator); a longer one
// can match no key, and the expansion refuses it instead of cutting it short.
constexpr size_t path_spec_key_name_limit = 1023;

// The key whose name is the whole of `name` (`length` units of UTF-16, or of UTF-8 on the
// build machine) as `reader` knows it, or nullptr. Only ASCII letters are folded: 'a'-'z'
// equal 'A'-'Z'.
template <typename Unit>
const path_spec_key_entry* find_path_spec_key(const Unit* name, size_t length, path_spec_reader reader) {
    const size_t count = reader == path_spec_reader::tool ? path_spec_key_count : path_spec_launcher_keys;
    for (const path_spec_key_entry* entry = path_spec_keys; entry != path_spec_keys + count; ++entry) {
        size_t i = 0;
        for (; i < length && entry->name[i] != '\0'; ++i) {
            // Compared as code values, so a non-ASCII unit or byte never equals a key letter.
            unsigned long unit = static_cast<std::make_unsigned_t<Unit>>(name[i]);
            if (unit >= 'a' && unit <= 'z') {
                unit -= 'a' - 'A';
            }
            if (unit != static_cast<unsigned char>(entry->name[i])) {
                break;
            }
        }
        if (i == length && entry->name[i] == '\0') {
            return entry;
        }
    }
    return nullptr;
}
