// Names: a path below the application folder as the packer makes it a record name (the
// input as UTF-8, '/' between folder names), and a record name read from a block (the
// input as UTF-16LE units).
#include "fuzz_input.h"
#include "paxolt/block/record_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> components;
    size_t start = 0;
    for (size_t cut; (cut = text.find('/', start)) != std::string::npos; start = cut + 1) {
        components.push_back(text.substr(start, cut - start));
    }
    components.push_back(text.substr(start));
    std::u16string name;
    std::string error;
    if (make_record_name(components, text, name, error)) {
        // Whatever the packer writes, the reader of a ready block takes.
        std::string reason;
        require(name.size() <= max_name_units && is_relative_record_name(name, reason),
                "a name the packer makes is one a block may hold");
    } else {
        require(!error.empty(), "a refused name says why");
    }

    std::u16string units;
    for (size_t i = 0; i + 1 < size; i += 2) {
        units += static_cast<char16_t>(data[i] | data[i + 1] << 8);
    }
    std::string reason;
    (void)is_relative_record_name(units, reason);
    (void)check_name_component(units, reason);
    require(fold_case(units).size() == units.size(), "case folding keeps every unit");
    return 0;
}
