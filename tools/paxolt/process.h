// Running the cross toolchain from the build tool.
#pragma once
#include <string>
#include <vector>

// Runs `args[0]` (looked up in PATH) with `args` in `directory`; true when it exits with 0.
// Its own output goes to our standard error; on failure `error` says which program failed.
bool run_program(const std::vector<std::string>& args, const std::string& directory, std::string& error);
