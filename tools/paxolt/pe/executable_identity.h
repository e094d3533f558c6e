// The main executable as the tool reads it: whether it is a Windows application, its
// subsystem, its version data, its first icon group and the execution level its manifest
// asks for.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "paxolt/pe/execution_level.h"
#include "paxolt/pe/launcher_values.h"

// What a Windows executable says about itself.
struct executable_identity {
    bool is_executable = false;  // a PE image for x86-64 or x86 Windows, an application (not a DLL)
    std::string why_not;         // when it is not: one line saying why, to follow "'<path>' "
    launcher_subsystem subsystem = launcher_subsystem::gui;  // when it is an executable
    bool has_version = false;    // it carries version data with a fixed file info
    // StringFileInfo CompanyName and ProductName (UTF-8) as written, each from the string
    // table Explorer shows: U.S. English, else language-neutral, else the first that has
    // it. Empty when absent or blank (nothing but dots and spaces).
    std::string company;
    std::string product;
    int string_tables = 0;       // how many languages the version data has strings in
    std::string strings_from;    // which of them gave the values: "U.S. English", "language-neutral" or its key
    // "A.B.C.D": the fixed file info's product version; where that is 0.0.0.0, the
    // ProductVersion string's leading numbers, else the fixed file version, and
    // `version_from` says which it took, to follow "from " ("none" when neither gave one;
    // empty for the fixed product version).
    std::string version;
    std::string version_from;
    icon_group icons;            // its first icon group (lowest id or first name), empty when none
    // What its manifest (RT_MANIFEST 1, the one Windows reads when it starts a program) asks
    // for: asInvoker without one. When the manifest cannot be read, `manifest_problem` says
    // why, after "its manifest ", and the privileges are the default.
    bool has_manifest = false;
    requested_privileges privileges;
    std::string manifest_problem;
};

// Reads `path`. False (with `error`, one line naming `path`) only when the file cannot be
// read; a file that is no executable gives true with is_executable false.
bool read_executable_identity(const std::string& path, executable_identity& identity, std::string& error);

// The subsystem of the program that `image_start` begins (its headers must be there); false
// when those bytes are not the start of a Windows program.
bool program_subsystem(const std::vector<uint8_t>& image_start, launcher_subsystem& subsystem);
