// A launcher's settings: where it unpacks, the identity it shows (company, product,
// version, icon), and where they come from when the developer does not give them.
#pragma once
#include <string>
#include <vector>

#include "paxolt/pe/executable_identity.h"

// Every application gets a folder of its own, each version and each build of it a new one.
constexpr const char* default_path_spec = "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}-{BUILD}";
// What {BUILD} stands for until the attached data is packed: as long as every build's
// value, and as valid in a folder name.
constexpr const char* build_placeholder = "00000000";
// The version of an application whose main executable carries no version data.
constexpr const char* fallback_version = "1.0.0.0";

struct launcher_settings {
    std::string path_spec = default_path_spec;
    std::string company;  // empty until given or resolved; what the keys stand for
    std::string product;
    std::string version;
    std::string build = build_placeholder;  // {BUILD}: build_value of the index, once packed
    std::string icon;  // a .ico file; empty: the main executable's icon, else the default
    // The main executable's own text, for the launcher's version data, where company or
    // product had to be made a folder name; empty otherwise.
    std::string company_as_written;
    std::string product_as_written;
};

// Fills what the developer left empty from the main executable's identity: its version
// data's company, product and product version, and its icon group. Without version data,
// or without a company or product in it, the product is `fallback_name` (the main
// executable's file name without its extension), the company the product and the version
// fallback_version. `guessed` says which values were guessed, for a warning ("company and
// product"), empty when none were. Values not given as options are made folder names
// (folder_name_of), the text as written kept for the version data.
void resolve_identity(launcher_settings& settings, const executable_identity& identity,
                      const std::string& fallback_name, icon_group& icons, std::string& guessed);

// The warnings about the values resolve_identity filled, one line each: which were
// guessed, and which from the version data the path spec uses as other folder names than
// they are written (saying which language gave them, when there are several). `shown` is
// the main executable (or the block) as the user named it.
std::vector<std::string> identity_warnings(const launcher_settings& settings, const executable_identity& identity,
                                           const std::string& shown, const std::string& guessed);

// The warning for a main executable started with fixed arguments, whose identity came from
// the output's name instead of its version data: which values were guessed, and how to set
// them.
std::string runtime_identity_warning(const launcher_settings& settings, const std::string& shown,
                                     const std::string& guessed);

// Checks the settings before any long work: the version is four numbers from 0 to 65535,
// every value fits its slot in the launcher and is free of control characters, the path
// spec could expand, and every value that stands in it is valid as one Windows folder
// name. On failure `error` is one line.
bool check_launcher_settings(const launcher_settings& settings, std::string& error);

// The path spec with the build-time values put in for their keys; the keys whose values
// are known only when the launcher runs stay as they are. What `paxolt build` shows.
std::string spec_with_values(const launcher_settings& settings);

// {BUILD} is the tool's own key: it stands for the attached data's content, and the tool
// puts its value in before the spec goes into the launcher, whose spec language has no
// such key. The value is the CRC-32 of the index (every record's name, size and crc, in
// order) as 8 lower-case hex digits, so two builds that differ in any file differ here.
std::string build_value(const std::string& index);
// The spec as the launcher gets it: {BUILD} replaced by settings.build, the rest as written.
std::string spec_for_launcher(const launcher_settings& settings);

// True when the spec's last folder is {VERSION}-{BUILD} or {VERSION}, below a folder whose
// name holds {PRODUCT}: then every version and build of one product has a folder of its
// own beside the others, and a launcher may remove the older ones.
bool spec_keeps_versions_side_by_side(const std::string& spec);
