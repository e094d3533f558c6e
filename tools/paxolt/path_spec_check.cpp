#include "paxolt/path_spec_check.h"

#include "base/wide_text.h"
#include "shared/path_spec_keys.h"
#include "paxolt/record_names.h"
#include "paxolt/text_encoding.h"

// The tool puts in this key's value itself (settings.h): the launcher never sees it.
static bool is_build_key(const std::string& name) {
    static const char build[] = "BUILD";
    if (name.size() != sizeof build - 1) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 'a' + 'A') : name[i];
        if (c != build[i]) {
            return false;
        }
    }
    return true;
}

static std::string key_list() {
    std::string list;
    for (const path_spec_key_entry& entry : path_spec_keys) {
        list += list.empty() ? "" : ", ";
        list += entry.name;
    }
    return list + ", BUILD";
}

// One folder name of the spec as the launcher will see it: `shape` holds the literal text,
// with each key standing as one harmless unit, since its value is checked apart (build-time
// values) or made by the launcher (folders, run-scoped values).
static bool check_spec_component(const std::u16string& shape, const std::string& shown, bool first,
                                 const std::string& prefix, std::string& error) {
    std::u16string name = shape;
    // A drive may open the spec: "C:\..." or "C:relative".
    if (first && name.size() >= 2 && name[1] == u':' &&
        ((name[0] >= u'A' && name[0] <= u'Z') || (name[0] >= u'a' && name[0] <= u'z'))) {
        name.erase(0, 2);
    }
    // Empty names (a leading "\\" or a doubled separator) and "." and ".." are the user's
    // own: the launcher makes the path absolute, which resolves them.
    if (name.empty() || name == u"." || name == u"..") {
        return true;
    }
    std::string reason;
    if (!check_name_component(name, reason)) {
        error = prefix + "folder name '" + shown + "' " + reason;
        return false;
    }
    return true;
}

bool check_path_spec(const std::string& spec, std::string& error) {
    const std::string prefix = "invalid path spec '" + spec + "': ";
    if (spec.empty()) {
        error = "invalid path spec: it is empty";
        return false;
    }
    bool key_open = false;
    size_t key_start = 0;       // byte offset of the open key's name
    size_t key_position = 0;    // its '{' in characters, for the message
    size_t key_units = 0;       // its length in UTF-16 units
    size_t literal_units = 0;
    size_t position = 0;        // characters so far, for the message
    std::u16string shape;       // the current folder name, keys as one unit each
    std::string shown;          // the same as written
    bool first_component = true;
    // The long-path form \\?\ may open the spec; the names after it follow the same rules.
    size_t begin = spec.compare(0, 4, "\\\\?\\") == 0 ? 4 : 0;
    position = begin;
    literal_units = begin;
    for (size_t at = begin; at < spec.size();) {
        size_t start = at;
        char32_t character = 0;
        if (!next_code_point(spec, at, character)) {
            error = "invalid path spec: it is not valid UTF-8";
            return false;
        }
        ++position;
        // The launcher holds the spec as UTF-16: lengths count its units.
        size_t units = character > 0xFFFF ? 2 : 1;
        std::string text = spec.substr(start, at - start);
        if (character == '{') {
            // The launcher would start the name again here and drop what came before:
            // never what the developer meant.
            if (key_open) {
                error = prefix + "the key at character " + std::to_string(key_position) + " is not closed";
                return false;
            }
            key_open = true;
            key_start = at;
            key_position = position;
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
            if (find_path_spec_key(name.data(), name.size()) == nullptr && !is_build_key(name)) {
                error = prefix + "unknown key {" + name + "}; the keys are " + key_list();
                return false;
            }
            key_open = false;
            shape += u'K';
            shown += "{" + name + "}";
        } else if (key_open) {
            key_units += units;
            if (key_units > path_spec_key_name_limit) {
                error = prefix + "a key name longer than " + std::to_string(path_spec_key_name_limit) +
                        " units, which no key has";
                return false;
            }
        } else if (character == '\\' || character == '/') {
            if (!check_spec_component(shape, shown, first_component, prefix, error)) {
                return false;
            }
            first_component = false;
            shape.clear();
            shown.clear();
            literal_units += units;
        } else {
            literal_units += units;
            if (units == 2) {
                shape += static_cast<char16_t>(0xD800 + ((character - 0x10000) >> 10));
                shape += static_cast<char16_t>(0xDC00 + ((character - 0x10000) & 0x3FF));
            } else {
                shape += static_cast<char16_t>(character);
            }
            shown += text;
        }
    }
    if (key_open) {
        error = prefix + "the key at character " + std::to_string(key_position) + " is not closed";
        return false;
    }
    if (!check_spec_component(shape, shown, first_component, prefix, error)) {
        return false;
    }
    if (literal_units > path_capacity - 1) {
        error = prefix + "its literal text alone is " + std::to_string(literal_units) +
                " UTF-16 units, more than the " + std::to_string(path_capacity - 1) + " that a path holds";
        return false;
    }
    return true;
}
