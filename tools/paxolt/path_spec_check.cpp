#include "paxolt/path_spec_check.h"

#include "base/wide_text.h"
#include "pathspec/path_spec_keys.h"

// The next character of UTF-8 `text` from `at`, which moves past it; false for a byte
// sequence that is not UTF-8. The launcher holds the spec as UTF-16, so lengths are
// counted in UTF-16 units: one for a character of the first plane, two for the others.
static bool next_character(const std::string& text, size_t& at, char32_t& character) {
    unsigned char lead = static_cast<unsigned char>(text[at++]);
    size_t more = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
        character = lead;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        character = lead & 0x1F;
        more = 1;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        character = lead & 0x0F;
        more = 2;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        character = lead & 0x07;
        more = 3;
        smallest = 0x10000;
    } else {
        return false;
    }
    for (; more > 0; --more, ++at) {
        if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            return false;
        }
        character = (character << 6) | (static_cast<unsigned char>(text[at]) & 0x3F);
    }
    // Overlong forms, surrogates and values past the last plane have no UTF-16 form.
    return character >= smallest && character <= 0x10FFFF && (character < 0xD800 || character > 0xDFFF);
}

static std::string key_list() {
    std::string list;
    for (const path_spec_key_entry& entry : path_spec_keys) {
        list += list.empty() ? "" : ", ";
        list += entry.name;
    }
    return list;
}

bool check_path_spec(const std::string& spec, std::string& error) {
    const std::string prefix = "invalid path spec '" + spec + "': ";
    bool key_open = false;
    size_t key_start = 0;       // byte offset of the open key's name
    size_t key_units = 0;       // its length in UTF-16 units
    size_t literal_units = 0;
    size_t position = 0;        // characters so far, for the message
    for (size_t at = 0; at < spec.size();) {
        size_t start = at;
        char32_t character = 0;
        if (!next_character(spec, at, character)) {
            error = "invalid path spec: it is not valid UTF-8";
            return false;
        }
        ++position;
        size_t units = character > 0xFFFF ? 2 : 1;
        if (character == '{') {
            // The launcher starts the name again at a second '{'.
            key_open = true;
            key_start = at;
            key_units = 0;
        } else if (character == '}') {
            if (!key_open) {
                error = prefix + "the '}' at character " + std::to_string(position) + " closes no key";
                return false;
            }
            std::string name = spec.substr(key_start, start - key_start);
            if (name.empty()) {
                error = prefix + "empty key {}";
                return false;
            }
            // Key names are ASCII, so a name that matches has as many bytes as units.
            if (find_path_spec_key(name.data(), name.size()) == nullptr) {
                error = prefix + "unknown key {" + name + "}; the keys are " + key_list();
                return false;
            }
            key_open = false;
        } else if (key_open) {
            key_units += units;
            if (key_units > path_spec_key_name_limit) {
                error = prefix + "a key name longer than " + std::to_string(path_spec_key_name_limit) +
                        " units, which no key has";
                return false;
            }
        } else {
            literal_units += units;
        }
    }
    // A key left open at the end is dropped by the launcher, which is not an error.
    if (literal_units > path_capacity - 1) {
        error = prefix + "its literal text alone is " + std::to_string(literal_units) +
                " UTF-16 units, more than the " + std::to_string(path_capacity - 1) + " that a path holds";
        return false;
    }
    return true;
}
