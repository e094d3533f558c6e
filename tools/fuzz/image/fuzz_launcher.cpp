// A launcher given to `paxolt inspect`: its launcher data section (values, the sizes of the
// attached data and of the index) and the attached data it points at.
#include "fuzz_input.h"
#include "paxolt/image/launcher_image.h"
#include "paxolt/block/read_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = input_file(data, size);
    launcher_info info;
    std::string error;
    if (!read_launcher_info(path, info, error)) {
        require(!error.empty(), "a file that is no launcher says why");
        return 0;
    }
    require(info.attached_data_offset <= size && info.attached_data_size <= size - info.attached_data_offset,
            "the attached data lies inside the file");
    std::vector<block_record> records;
    (void)read_block_records(path, info.attached_data_offset, info.attached_data_size, records, error);
    return 0;
}
