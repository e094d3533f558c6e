// A path spec and the values that stand in it (from the options or from a main's version
// data): the input is the spec, the company, the product and the version, split at NULs.
#include "fuzz_input.h"
#include "paxolt/image/path_spec_check.h"
#include "paxolt/image/path_spec_length.h"
#include "paxolt/image/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string fields[4];
    size_t field = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && field < 3) {
            ++field;
        } else {
            fields[field] += static_cast<char>(data[i]);
        }
    }
    launcher_settings settings;
    settings.path_spec = fields[0];
    settings.company = fields[1];
    settings.product = fields[2];
    settings.version = fields[3];
    std::string error;
    bool spec_ok = check_path_spec(settings.path_spec, error);
    require(spec_ok || !error.empty(), "a refused spec says why");
    std::string settings_error;
    bool settings_ok = check_launcher_settings(settings, settings_error);
    require(settings_ok || !settings_error.empty(), "refused settings say why");
    require(!settings_ok || spec_ok, "settings that pass hold a spec that passes");
    (void)spec_with_values(settings);
    (void)min_target_folder_units(settings.path_spec, settings.company, settings.product, settings.version);
    return 0;
}
