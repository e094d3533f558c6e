// How long the launcher's target folder will be, as far as its path spec tells it: the
// bound that the names of the application are checked against before they are packed.
#pragma once
#include <stddef.h>

#include <string>
#include <utility>
#include <vector>

// The fewest units that the launcher's target folder can have for this path spec: the
// units of its literal text and of the values fixed at build time that no path
// normalisation can remove. 0 when the spec's text gives no such bound.
size_t min_target_folder_units(const std::string& path_spec, const std::string& company,
                               const std::string& product, const std::string& version);

// The user name that a typical target folder is counted with, in UTF-16 units.
constexpr size_t typical_user_name_units = 20;
// The most units a path has where long paths are not enabled (MAX_PATH less its NUL).
constexpr size_t classic_path_units = 259;

// The units of the target folder on a typical machine: as min_target_folder_units, but
// {HOME}, {CACHE_DIR} and {TEMP} count C:\Users\ and a user name of typical_user_name_units,
// then \AppData\Local and \AppData\Local\Temp. The launcher's own path counts as few
// units as it can have. 0 when the spec's text gives no bound.
size_t typical_target_folder_units(const std::string& path_spec, const std::string& company,
                                   const std::string& product, const std::string& version);

// Without long paths enabled, Windows opens no path past classic_path_units, so an
// application with a name that passes it below a typical target folder of `folder_units`
// fails on most machines. The one warning that says so and names the longest of them, or
// empty when none passes. `names` are the record names, each with its text as shown.
std::string long_path_warning(size_t folder_units, const std::vector<std::pair<std::u16string, std::string>>& names);

// The fewest units of a current directory that CreateProcessW refuses (MAX_PATH - 2: the
// folder, the backslash the system adds and the NUL fill MAX_PATH), long paths enabled or not.
constexpr size_t refused_current_directory_units = 258;

// With --working-directory app the application starts in its target folder; where a typical
// one of `folder_units` is refused as a current directory, the launcher passes the folder's
// short (8.3) form, which a volume without short names does not have. The one warning that
// says so, or empty.
std::string working_directory_warning(size_t folder_units);
