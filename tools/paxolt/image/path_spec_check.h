// Checking a path spec when a launcher is built, so that a spec that could never expand
// is rejected on the developer's machine rather than failing on a user's.
#pragma once
#include <string>

// True when the launcher could expand `spec` (UTF-8) into the folder the developer meant:
// it is not empty, every key is closed and known, no '}' stands outside a key, no key name
// is too long, the literal text fits a path, and each folder name is one Windows can hold
// (no reserved characters, no device name, no trailing dot or space; a leading drive,
// ".", ".." and "/" are allowed, except in the \\?\ form, which Windows takes as written:
// there '/' is a reserved character, and a ".", ".." or empty folder name is refused, but
// for separators at the end, which the launcher drops). Otherwise `error` holds a one-line
// reason.
bool check_path_spec(const std::string& spec, std::string& error);
