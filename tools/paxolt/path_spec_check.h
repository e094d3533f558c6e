// Checking a path spec when a launcher is built, so that a spec that could never expand
// is rejected on the developer's machine rather than failing on a user's.
#pragma once
#include <string>

// True when every key of `spec` is known and every brace pairs up; otherwise `error`
// holds a one-line reason.
bool check_path_spec(const std::string& spec, std::string& error);
