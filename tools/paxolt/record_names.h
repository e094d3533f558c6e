// The rules a record name must meet so that the launcher can write it below its target
// folder on Windows (format: payload/FORMAT.md).
#pragma once
#include <string>
#include <vector>

// The longest name the launcher's 1024-unit name buffer holds, and its longest target path.
constexpr size_t max_name_units = 1023;
constexpr size_t max_target_path_units = 4095;

// Checks one folder or file name of a record name; on failure `reason` says why, to
// follow "name 'X' ".
bool check_name_component(const std::u16string& component, std::string& reason);

// Joins the components with '\' into a record name and checks it whole (length, every
// component); on failure `error` is a one-line message. `shown` is how the user sees it.
bool make_record_name(const std::vector<std::string>& components, const std::string& shown,
                      std::u16string& name, std::string& error);

// True when `name` (a record name from a block) stays below the target folder: no drive,
// no leading separator ('\' or '/'), no empty, "." or ".." folder name. Otherwise `reason` says why, to follow
// "record name 'X' ".
bool is_relative_record_name(const std::u16string& name, std::string& reason);

// The name as Windows compares names: each UTF-16 unit upper-cased on its own, as NTFS
// does, with no normalisation.
std::u16string fold_case(const std::u16string& name);

// The fewest units that the launcher's target folder can have for this path spec: the
// units of its literal text and of the values fixed at build time that no path
// normalisation can remove. 0 when the spec's text gives no such bound.
size_t min_target_folder_units(const std::string& path_spec, const std::string& company,
                               const std::string& product, const std::string& version);
