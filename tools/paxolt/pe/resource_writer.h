// The resource section of a written launcher, built byte by byte as the PE/COFF resource
// format lays it out: a directory tree of type, id and language, data entries, then data.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "paxolt/pe/launcher_values.h"

// The four numbers of an "A.B.C.D" version, each 0 to 65535.
bool parse_version_numbers(const std::string& text, uint16_t numbers[4]);

// The bytes of a resource section that will sit at `section_rva`: the manifest
// (RT_MANIFEST 1), the icons (RT_ICON 1 to n, RT_GROUP_ICON 1) and the version data
// (RT_VERSION 1), all in language 0x409. On failure `error` is one line.
bool build_resource_section(const launcher_contents& contents, uint32_t section_rva, std::vector<uint8_t>& section,
                            std::string& error);
