// The execution level a manifest asks for: any bytes read without a crash, and a manifest
// that cannot be read leaves the default; what is read goes into a launcher's manifest and
// reads back the same; the same text as UTF-16 reads the same as in UTF-8.
#include "fuzz_input.h"
#include "paxolt/pe/execution_level.h"
#include "paxolt/host/text_encoding.h"

namespace {

const char launcher_manifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>\n"
    "    <requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>\n"
    "  </requestedPrivileges></security></trustInfo>\n"
    "</assembly>\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    requested_privileges read;
    const std::string problem = read_requested_privileges(bytes, read);
    require(problem.empty() || read == requested_privileges{}, "a manifest that cannot be read asks for the default");

    std::string manifest;
    std::string error;
    require(launcher_manifest_with(launcher_manifest, read, manifest, error), "every level can be written");
    requested_privileges back;
    require(read_requested_privileges(std::vector<uint8_t>(manifest.begin(), manifest.end()), back).empty() &&
                back == read,
            "the launcher's manifest reads back as written");

    const std::string text(data, data + size);
    std::u16string wide;
    const bool plain = size >= 2 && text.find('\0') == std::string::npos && text.compare(0, 3, "\xEF\xBB\xBF") != 0;
    if (plain && utf16_of_utf8(text, wide)) {
        std::vector<uint8_t> utf16{0xFF, 0xFE};
        for (char16_t unit : wide) {
            utf16.push_back(static_cast<uint8_t>(unit & 0xFF));
            utf16.push_back(static_cast<uint8_t>(unit >> 8));
        }
        requested_privileges as_utf16;
        const std::string problem16 = read_requested_privileges(utf16, as_utf16);
        require(problem16 == problem && as_utf16 == read, "UTF-16 reads as UTF-8 does");
    }
    return 0;
}
