// A launcher image given with --launcher-dir: the checks that its sections and data
// directories lie as the writer needs them, and the writing of a launcher from it.
#include <cstdio>

#include "fuzz_input.h"
#include "paxolt/image/launcher_image.h"

namespace {

launcher_contents small_contents() {
    launcher_contents contents;
    contents.block_path = side_file(".block");
    std::FILE* block = std::fopen(contents.block_path.c_str(), "wb");
    require(block != nullptr && std::fputs("JQZ block", block) >= 0 && std::fclose(block) == 0, "the block");
    contents.index = std::string("a\0\0\0", 4) + std::string(12, '\1') + std::string(2, '\0');
    contents.path_spec = "{CACHE_DIR}\\Acme\\Tool\\1.0.0.0";
    contents.company = "Acme";
    contents.product = "Tool";
    contents.version = "1.0.0.0";
    contents.manifest = "<assembly/>";
    icon_image icon;
    icon.planes = 1;
    icon.bit_count = 32;
    icon.data.assign(40, 0);
    contents.icons.push_back(icon);
    return contents;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const launcher_contents contents = small_contents();
    static const std::string output = side_file(".out");
    std::string error;
    if (!write_launcher_image(input_file(data, size), contents, output, error)) {
        require(!error.empty(), "a refused image says why");
    }
    return 0;
}
