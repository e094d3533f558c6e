// The grammar of a path spec, walked in one place for every reader: the launcher, which
// expands a spec, and the tool, which checks it, counts it and puts in its build-time
// values. Literal text and keys in braces: "{CACHE_DIR}\App\{VERSION}".
#pragma once
#include <stddef.h>

#include "shared/path_spec_keys.h"

// What a walk meets besides literal text and closed keys. `open` is where the open key's
// '{' stands and `at` the unit at hand, both counted in units from the spec's start.
enum class path_spec_event : unsigned char {
    reopened,     // a '{' at `at` while the key at `open` is open: the name starts again after it
    stray_close,  // a '}' at `at` that closes no key (`open` means nothing)
    long_name,    // the name of the key at `open` passes path_spec_key_name_limit units at `at`
    unclosed,     // the spec ends (`at` is its length) while the key at `open` is open: the
                  // key is dropped with its brace
};

// Walks the `length` units of `spec` from the start and calls, in order:
//   literal(unit) for each unit of literal text;
//   key(open, close) for each key, whose name stands between its '{' at `open` and its
//     '}' at `close` (it may be empty or name no key; the reader looks it up);
//   event(what, open, at) for each path_spec_event.
// Each returns whether the walk goes on; a walk that stops returns false at once, and one
// that reaches the end returns true. Only a '{' opens a key and only a '}' closes one: a
// '\' or any other unit is itself.
template <typename Unit, typename Literal, typename Key, typename Event>
bool walk_path_spec(const Unit* spec, size_t length, Literal literal, Key key, Event event) {
    bool key_open = false;
    size_t open = 0;
    for (size_t at = 0; at < length; ++at) {
        Unit unit = spec[at];
        if (unit == '{') {
            if (key_open && !event(path_spec_event::reopened, open, at)) {
                return false;
            }
            key_open = true;
            open = at;
        } else if (unit == '}') {
            if (!key_open) {
                if (!event(path_spec_event::stray_close, open, at)) {
                    return false;
                }
                continue;
            }
            key_open = false;
            if (!key(open, at)) {
                return false;
            }
        } else if (key_open) {
            // Said once, as the name grows past the limit; a reader that goes on gets the
            // whole name at its '}'.
            if (at - open == path_spec_key_name_limit + 1 && !event(path_spec_event::long_name, open, at)) {
                return false;
            }
        } else if (!literal(unit)) {
            return false;
        }
    }
    return !key_open || event(path_spec_event::unclosed, open, length);
}
