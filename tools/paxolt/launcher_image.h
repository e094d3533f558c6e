// Writing a launcher from the prebuilt launcher image, and reading what a Windows
// executable or a written launcher carries. Nothing here compiles, links or runs a program.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

// One icon group: the images of a .ico file, or of an executable's RT_GROUP_ICON and
// the RT_ICON entries it names, in their order.
struct icon_image {
    uint8_t width = 0;   // 0 means 256
    uint8_t height = 0;  // 0 means 256
    uint8_t color_count = 0;
    uint16_t planes = 0;
    uint16_t bit_count = 0;
    std::vector<uint8_t> data;  // the image as a .ico file holds it (BMP without file header, or PNG)
};
using icon_group = std::vector<icon_image>;

// Reads a .ico file; on failure `error` is one line naming `path`.
bool read_icon_file(const std::string& path, icon_group& icons, std::string& error);

// What a Windows executable says about itself.
struct executable_identity {
    bool is_executable = false;  // a PE image for x86-64 or x86 Windows, an application (not a DLL)
    std::string why_not;         // when it is not: one line saying why, to follow "'<path>' "
    bool has_version = false;    // it carries version data with a fixed file info
    std::string company;         // StringFileInfo CompanyName (UTF-8), empty when absent
    std::string product;         // StringFileInfo ProductName, empty when absent
    std::string version;         // "A.B.C.D" from the fixed file info's product version
    icon_group icons;            // its first icon group (lowest id or first name), empty when none
};

// Reads `path`. False (with `error`, one line naming `path`) only when the file cannot be
// read; a file that is no executable gives true with is_executable false.
bool read_executable_identity(const std::string& path, executable_identity& identity, std::string& error);

// Everything a launcher carries besides its code. Text is UTF-8; the writer turns it into
// UTF-16 for the launcher data section and the version data.
struct launcher_contents {
    std::string block_path;  // the attached data, copied byte for byte
    std::string index;       // its index (payload/FORMAT.md), right after it; empty: none
    std::string path_spec;
    std::string company;
    std::string product;
    std::string version;                 // "A.B.C.D"
    std::string manifest;                // the application manifest, bytes as they are
    icon_group icons;                    // at least one image
};

// Writes a launcher to `output_path` from the launcher image at `image_path`: the image's
// bytes with its launcher data section replaced (launcher/launcher_data.h), a fresh resource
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
    std::string path_spec, company, product, version;  // from the launcher data section
    uint64_t attached_data_offset = 0;  // in the file
    uint64_t attached_data_size = 0;
    uint64_t attached_index_size = 0;  // the index follows the attached data in the file
};

// Reads `path`; false with `error` (one line) when it is not a launcher written by paxolt.
bool read_launcher_info(const std::string& path, launcher_info& info, std::string& error);
