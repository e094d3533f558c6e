// Linking one launcher from the prebuilt kit, an attached data block and its configuration.
#pragma once
#include <string>

#include "launcher/build_config.h"

struct launcher_settings {
    std::string path_spec = PAXOLT_DEFAULT_PATH_SPEC;
    std::string company = PAXOLT_DEFAULT_COMPANY;
    std::string product = PAXOLT_DEFAULT_PRODUCT;
    std::string version = PAXOLT_DEFAULT_VERSION;
    std::string icon;  // empty: the kit's own icon
    std::string kit_dir;
};

// Checks the settings that the launcher's resources and code can carry; on failure
// `error` holds a one-line reason.
bool check_launcher_settings(const launcher_settings& settings, std::string& error);

// Checks that the kit and the icon are there, before any long work; on failure `error`
// holds a one-line reason.
bool check_link_inputs(const launcher_settings& settings, std::string& error);

// Links `block_path` (an attached data block, embedded byte for byte) into the launcher
// `output_path`. The output appears only when the whole link succeeded.
bool link_launcher(const launcher_settings& settings, const std::string& block_path,
                   const std::string& output_path, std::string& error);
