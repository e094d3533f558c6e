// The values a launcher carries besides its code, as the tool hands them from reading
// the application to writing the launcher and its resources. They sit with the PE code,
// which reads icons and subsystems into them and writes the resource section from them.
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

// The kind of Windows program a launcher is: a graphical one opens no console, a console one
// shares its starter's console (or gets a window of its own when started from the desktop)
// and makes a shell wait for it. A launcher is the kind its main executable is, unless told.
enum class launcher_subsystem { gui, console };

// Everything a launcher carries besides its code. Text is UTF-8; the writer turns it into
// UTF-16 for the launcher data section and the version data.
struct launcher_contents {
    std::string block_path;  // the attached data, copied byte for byte
    std::string index;       // its index (payload/FORMAT.md), right after it; empty: none
    std::string path_spec;
    std::string company;                 // also what {COMPANY} stands for: a folder name
    std::string product;
    std::string company_as_written;      // for the version data, when not `company`; else empty
    std::string product_as_written;
    std::string version;                 // "A.B.C.D"
    std::string build;                   // 8 hex digits, from the index (build_value)
    uint32_t flags = 0;                  // LAUNCHER_FLAG_* of shared/launcher_data.h
    std::vector<std::string> arguments;    // fixed arguments, keys as written
    std::vector<std::string> environment;  // NAME=VALUE, keys as written
    std::string manifest;                // the application manifest, bytes as they are
    icon_group icons;                    // at least one image
    launcher_subsystem subsystem = launcher_subsystem::gui;
};
