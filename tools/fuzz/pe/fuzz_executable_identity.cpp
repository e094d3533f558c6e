// What the tool reads from a main executable: its kind, its version data, its first icon
// group and its manifest's execution level, through the resource directory tree.
#include "fuzz_input.h"
#include "paxolt/pe/executable_identity.h"
#include "paxolt/host/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    executable_identity identity;
    std::string error;
    require(read_executable_identity(input_file(data, size), identity, error), "a file that can be read is read");
    require(identity.is_executable == identity.why_not.empty(), "a file that is no program says why");
    // Version strings go into the launcher data section and the path spec as UTF-8.
    std::u16string wide;
    require(utf16_of_utf8(identity.company, wide) && utf16_of_utf8(identity.product, wide),
            "version strings are valid UTF-8");
    require(identity.manifest_problem.empty() || (identity.has_manifest && identity.privileges == requested_privileges{}),
            "a manifest that cannot be read asks for the default");
    for (const icon_image& icon : identity.icons) {
        require(!icon.data.empty(), "icon images are not empty");
    }
    return 0;
}
