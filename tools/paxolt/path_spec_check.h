// Checking a path spec when a launcher is built, so that a spec that could never expand
// is rejected on the developer's machine rather than failing on a user's.
#pragma once
#include <string>

// True when the launcher could expand `spec` (UTF-8): every closed key is known, no '}'
// stands outside a key, no key name is too long and the literal text fits a path.
// Otherwise `error` holds a one-line reason.
bool check_path_spec(const std::string& spec, std::string& error);
