// The grammar of a path spec, walked in one place for every reader: the launcher, which
// expands a spec, and the tool, which checks it, counts it and puts in its build-time
// values. Literal text and keys in braces: "{CACHE_DIR}\App\{VERSION}".
#pragma once
#include <stddef.h>

#include "shared/path_spec_keys.h"

// What a walk meets besides literal text and closed keys. `open` is the '{' of the open key
// and `at` the unit at hand.
enum class path_spec_event : unsigned char {
    reopened,     // a '{' at `at` while the key at `open` is open: the name starts again after it
    stray_close,  // a '}' at `at` that closes no key (`open` is nullptr)
    long_name,    // the name of the key at `open` passes path_spec_key_name_limit units at `at`
    unclosed,     // the spec ends at `at` while the key at `open` is open: the key is dropped
                  // with its brace
};

// Walks `spec` from its start until `is_end(at)` and calls, in order:
//   literal(unit) for each unit of literal text;
//   key(name, length) for each closed key, whose name of `length` units stands in the spec
//     (it may be empty or name no key: the reader looks it up);
//   event(what, open, at) for each path_spec_event.
// Each returns whether the walk goes on; a walk that stops returns false at once, and one
// that reaches the end returns true. Only a '{' opens a key and only a '}' closes one: a
// '\' or any other unit stands for itself.
template <typename Unit, typename End, typename Literal, typename Key, typename Event>
bool walk_path_spec_until(const Unit* spec, End is_end, Literal literal, Key key, Event event) {
    const Unit* name = nullptr;  // the open key's name, after its '{'
    size_t name_length = 0;
    const Unit* at = spec;
    for (; !is_end(at); ++at) {
        const Unit unit = *at;
        if (unit == '{') {
            if (name != nullptr && !event(path_spec_event::reopened, name - 1, at)) {
                return false;
            }
            name = at + 1;
            name_length = 0;
        } else if (unit == '}') {
            if (name == nullptr) {
                if (!event(path_spec_event::stray_close, name, at)) {
                    return false;
                }
                continue;
            }
            const Unit* closed = name;
            name = nullptr;
            if (!key(closed, name_length)) {
                return false;
            }
        } else if (name != nullptr) {
            // Said once, as the name grows past the limit; a reader that goes on gets the
            // whole name at its '}'.
            if (++name_length == path_spec_key_name_limit + 1 &&
                !event(path_spec_event::long_name, name - 1, at)) {
                return false;
            }
        } else if (!literal(unit)) {
            return false;
        }
    }
    return name == nullptr || event(path_spec_event::unclosed, name - 1, at);
}

// The launcher's spec: up to its terminating NUL.
template <typename Unit, typename Literal, typename Key, typename Event>
bool walk_path_spec(const Unit* spec, Literal literal, Key key, Event event) {
    return walk_path_spec_until(
        spec, [](const Unit* at) { return *at == 0; }, literal, key, event);
}

// The tool's text: all of its `length` units, a NUL among them too.
template <typename Unit, typename Literal, typename Key, typename Event>
bool walk_path_spec(const Unit* spec, size_t length, Literal literal, Key key, Event event) {
    const Unit* end = spec + length;
    return walk_path_spec_until(
        spec, [end](const Unit* at) { return at == end; }, literal, key, event);
}
