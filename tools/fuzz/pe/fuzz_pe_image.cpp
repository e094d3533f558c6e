// The PE headers and section table of any file the tool is handed, and the mapping of
// RVAs to file offsets that every read of a resource goes through.
#include <stdio.h>

#include "fuzz_input.h"
#include "paxolt/pe/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Read-only, so the buffer is never written through the cast.
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    require(file != nullptr, "fmemopen");
    pe_headers headers;
    std::string why_not;
    if (read_pe_headers(file, size, headers, why_not)) {
        require(!headers.sections.empty() && headers.directories.size() <= 16, "headers read whole");
        std::vector<uint8_t> bytes;
        for (const pe_directory& directory : headers.directories) {
            uint64_t offset = 0;
            if (directory.size <= 1 << 20 && file_offset_of_rva(headers, directory.rva, directory.size, offset)) {
                (void)read_at(file, size, offset, directory.size, bytes);
            }
        }
    } else {
        require(!why_not.empty(), "a refused file says why");
    }
    (void)std::fclose(file);
    return 0;
}
