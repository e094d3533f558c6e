#include "paxolt/image/path_spec_check.h"

#include "base/wide_text.h"
#include "shared/path_spec_keys.h"
#include "shared/path_spec_syntax.h"
#include "paxolt/block/record_names.h"
#include "paxolt/host/text_encoding.h"

static std::string key_list() {
    std::string list;
    for (const path_spec_key_entry& entry : path_spec_keys) {
        list += list.empty() ? "" : ", ";
        list += entry.name;
    }
    return list;
}

static const char empty_verbatim_name[] =
    "it has an empty folder name (two separators in a row), which Windows keeps as written in the \\\\?\\ form";

// One folder name of the spec as the launcher will see it: `shape` holds the literal text,
// with each key standing as one harmless unit, since its value is checked apart (build-time
// values) or made by the launcher (folders, run-scoped values). `verbatim`: the spec is in
// the \\?\ form.
static bool check_spec_component(const std::u16string& shape, const std::string& shown, bool first, bool verbatim,
                                 const std::string& prefix, std::string& error) {
    std::u16string name = shape;
    // A drive may open the spec: "C:\..." or "C:relative".
    const bool drive = first && name.size() >= 2 && name[1] == u':' &&
                       ((name[0] >= u'A' && name[0] <= u'Z') || (name[0] >= u'a' && name[0] <= u'z'));
    if (drive) {
        name.erase(0, 2);
    }
    // The system takes a path in the \\?\ form as written: a "." or ".." name there is no
    // folder it resolves but a name it refuses, and so is an empty first name ("\\?\\x").
    if (verbatim && !(drive && name.empty())) {
        if (name.empty()) {
            error = prefix + empty_verbatim_name;
            return false;
        }
        if (name == u"." || name == u"..") {
            error = prefix + "it has a '" + utf8_of_utf16(name) +
                    "' folder name, which Windows does not resolve in the \\\\?\\ form";
            return false;
        }
    }
    // Otherwise empty names (a leading "\\" or a doubled separator) and "." and ".." are
    // the user's own: the launcher makes the path absolute, which resolves them.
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
    // The long-path form \\?\ may open the spec; the names after it follow the same rules.
    const size_t begin = spec.compare(0, 4, "\\\\?\\") == 0 ? 4 : 0;
    // The launcher holds the spec as UTF-16: lengths count its units. The text is walked up
    // to its first byte that is not UTF-8, so that a fault before that byte is the one told.
    size_t valid_end = begin;
    for (char32_t character = 0; valid_end < spec.size();) {
        size_t at = valid_end;
        if (!next_code_point(spec, at, character)) {
            break;
        }
        valid_end = at;
    }
    std::u16string text;
    (void)utf16_of_utf8(spec.substr(begin, valid_end - begin), text);  // valid: it was just read
    const bool whole = valid_end == spec.size();
    // Messages count characters from 1, the long-path form's too: the units before `at`,
    // each surrogate pair one character.
    auto character_at = [&](const char16_t* at) {
        size_t characters = begin + 1;
        for (const char16_t* unit = text.data(); unit != at; ++unit) {
            characters += *unit >= 0xDC00 && *unit <= 0xDFFF ? 0 : 1;
        }
        return std::to_string(characters);
    };
    size_t literal_units = begin;
    std::u16string shape;  // the current folder name, keys as one unit each
    std::u16string shown;  // the same as written
    const bool verbatim = begin != 0;
    bool first_component = true;
    // In the \\?\ form, separators in a row: a name after them is refused, and at the end
    // the launcher drops them, as it drops any trailing separator of its target.
    bool separator_run = false;
    auto check_component = [&]() {
        if (verbatim && !first_component && shape.empty()) {
            separator_run = true;
            return true;
        }
        if (separator_run) {
            error = prefix + empty_verbatim_name;
            return false;
        }
        return check_spec_component(shape, utf8_of_utf16(shown), first_component, verbatim, prefix, error);
    };
    auto literal = [&](char16_t unit) {
        ++literal_units;
        // In the \\?\ form only '\' separates: a '/' is a character of the name, refused
        // as such.
        if (unit == u'\\' || (unit == u'/' && !verbatim)) {
            if (!check_component()) {
                return false;
            }
            first_component = false;
            shape.clear();
            shown.clear();
        } else {
            shape += unit;
            shown += unit;
        }
        return true;
    };
    auto key = [&](const char16_t* name_start, size_t name_length) {
        const std::u16string name(name_start, name_length);
        if (name.empty()) {
            error = prefix + "empty key {}";
            return false;
        }
        if (find_path_spec_key(name.data(), name.size(), path_spec_reader::tool) == nullptr) {
            error = prefix + "unknown key {" + utf8_of_utf16(name) + "}; the keys are " + key_list();
            return false;
        }
        shape += u'K';
        shown += u'{' + name + u'}';
        return true;
    };
    auto event = [&](path_spec_event what, const char16_t* open, const char16_t* at) {
        switch (what) {
            case path_spec_event::reopened:
                // The launcher would start the name again here and drop what came before:
                // never what the developer meant.
                error = prefix + "the key at character " + character_at(open) + " is not closed";
                return false;
            case path_spec_event::stray_close:
                error = prefix + "the '}' at character " + character_at(at) + " closes no key";
                return false;
            case path_spec_event::long_name:
                error = prefix + "a key name longer than " + std::to_string(path_spec_key_name_limit) +
                        " units, which no key has";
                return false;
            case path_spec_event::unclosed:
                // The launcher would drop the key; where the text stops being UTF-8, that is
                // what is told.
                if (whole) {
                    error = prefix + "the key at character " + character_at(open) + " is not closed";
                }
                return !whole;
        }
        return false;
    };
    if (!walk_path_spec(text.data(), text.size(), literal, key, event)) {
        return false;
    }
    if (!whole) {
        error = "invalid path spec: it is not valid UTF-8";
        return false;
    }
    if (!check_component()) {
        return false;
    }
    if (literal_units > path_capacity - 1) {
        error = prefix + "its literal text alone is " + std::to_string(literal_units) +
                " UTF-16 units, more than the " + std::to_string(path_capacity - 1) + " that a path holds";
        return false;
    }
    return true;
}
