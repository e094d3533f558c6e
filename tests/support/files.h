// Reading files in the test programs.
#pragma once
#include <string>

// The whole content of the file at `path`, opened with every sharing mode allowed, so that
// files another process holds open can be read too. False when the file cannot be opened
// or read; `content` then holds what was read, if anything.
bool read_whole_file(const std::wstring& path, std::string& content);
