// The text of a fixed argument or an environment value that a launcher gives its child:
// literal text with keys in braces, for the launcher, which puts the keys' values in as it
// starts, and for the tool, which refuses a key the launcher does not know and counts how
// long a value can grow. A key is '{', a letter, letters, digits or '_', and '}'; "{{"
// stands for one literal '{'; every other unit stands for itself, so that braces around
// anything else (JSON, "{0}") go through as written.
#pragma once
#include <stddef.h>

#include <type_traits>

// The one key: the folder the application was unpacked to, without a trailing backslash.
// Letters compare regardless of case, as the path spec's keys do.
constexpr char app_value_app_dir_key[] = "APP_DIR";
constexpr size_t app_value_app_dir_length = sizeof app_value_app_dir_key - 1;

template <typename Unit>
bool is_app_value_key_unit(Unit unit, bool first) {
    const unsigned long value = static_cast<std::make_unsigned_t<Unit>>(unit);
    const bool letter = (value >= 'a' && value <= 'z') || (value >= 'A' && value <= 'Z');
    return letter || (!first && ((value >= '0' && value <= '9') || value == '_'));
}

// Walks the `length` units of `text` and calls, in order, literal(unit) for each unit of
// literal text and key(name, name_length) for each key, whose name stands in `text`.
template <typename Unit, typename Literal, typename Key>
void walk_app_value(const Unit* text, size_t length, Literal literal, Key key) {
    size_t at = 0;
    while (at < length) {
        if (text[at] == '{' && at + 1 < length && text[at + 1] == '{') {
            literal(text[at]);
            at += 2;
            continue;
        }
        if (text[at] == '{') {
            size_t end = at + 1;
            while (end < length && is_app_value_key_unit(text[end], end == at + 1)) {
                ++end;
            }
            if (end > at + 1 && end < length && text[end] == '}') {
                key(text + at + 1, end - at - 1);
                at = end + 1;
                continue;
            }
        }
        literal(text[at]);
        ++at;
    }
}

// Whether the key name `name` of `length` units is APP_DIR.
template <typename Unit>
bool is_app_dir_key(const Unit* name, size_t length) {
    if (length != app_value_app_dir_length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        unsigned long unit = static_cast<std::make_unsigned_t<Unit>>(name[i]);
        if (unit >= 'a' && unit <= 'z') {
            unit -= 'a' - 'A';
        }
        if (unit != static_cast<unsigned char>(app_value_app_dir_key[i])) {
            return false;
        }
    }
    return true;
}
