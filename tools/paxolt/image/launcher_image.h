// Writing a launcher from the prebuilt launcher image, and reading back what a written
// launcher carries. Nothing here compiles, links or runs a program.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "paxolt/pe/launcher_values.h"

// Writes a launcher to `output_path` from the launcher image at `image_path`: the image's
// bytes with its launcher data section replaced (shared/launcher_data.h), a fresh resource
// section (manifest, icon group, version data), the base relocations moved behind them, and
// the headers and checksum fixed. The image's own .rsrc, its certificate table and any bytes
// after its last section are dropped; an image with any other section after the launcher
// data section, or with a layout the loader would refuse, is an error. A value longer than
// its slot in the launcher data section (its capacity there less the NUL) is an error. The
// same inputs always give the same bytes. The block is streamed, never held whole. On
// failure `error` is one line; `output_path` may then hold part of a launcher (the caller
// writes to a temporary name and renames).
bool write_launcher_image(const std::string& image_path, const launcher_contents& contents,
                          const std::string& output_path, std::string& error);

// What a written launcher carries, read back without running it.
struct launcher_info {
    std::string path_spec, company, product, version, build;  // from the launcher data section
    uint32_t flags = 0;
    std::vector<std::string> arguments, environment;  // the run settings, as stored
    launcher_subsystem subsystem = launcher_subsystem::gui;  // from its optional header
    uint64_t attached_data_offset = 0;  // in the file
    uint64_t attached_data_size = 0;
    uint64_t attached_index_size = 0;  // the index follows the attached data in the file
    uint64_t attached_room = 0;  // of the section as the loader maps it, from the attached data on
};

// Reads `path`; false with `error` (one line) when it is not a launcher written by paxolt.
bool read_launcher_info(const std::string& path, launcher_info& info, std::string& error);
