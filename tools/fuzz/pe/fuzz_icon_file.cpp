// A .ico file given with --icon: its directory and the images it names.
#include "fuzz_input.h"
#include "paxolt/pe/icon_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    icon_group icons;
    std::string error;
    if (read_icon_file(input_file(data, size), icons, error)) {
        require(!icons.empty(), "an accepted icon file has images");
        for (const icon_image& icon : icons) {
            require(!icon.data.empty() && icon.planes != 0, "every image has bytes and planes");
        }
    } else {
        require(!error.empty(), "a refused icon file says why");
    }
    return 0;
}
