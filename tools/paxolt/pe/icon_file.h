// Reading an icon file that the developer gives for the launcher (--icon).
#pragma once
#include <string>

#include "paxolt/pe/launcher_values.h"

// Reads a .ico file; on failure `error` is one line naming `path`.
bool read_icon_file(const std::string& path, icon_group& icons, std::string& error);
