// How long the launcher's target folder will be, as far as its path spec tells it: the
// bound that the names of the application are checked against before they are packed.
#pragma once
#include <stddef.h>

#include <string>

// The fewest units that the launcher's target folder can have for this path spec: the
// units of its literal text and of the values fixed at build time that no path
// normalisation can remove. 0 when the spec's text gives no such bound.
size_t min_target_folder_units(const std::string& path_spec, const std::string& company,
                               const std::string& product, const std::string& version);
