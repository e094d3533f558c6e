// An attached data block given with --attached-data: the header, the frame, the record
// stream, and the checks `paxolt build` makes of every name before it writes the index.
#include "fuzz_input.h"
#include "paxolt/read_block.h"
#include "paxolt/record_names.h"
#include "paxolt/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<block_record> records;
    std::string error;
    if (!read_block_records(input_file(data, size), 0, size, records, error)) {
        require(!error.empty(), "a block that does not decode says why");
        return 0;
    }
    for (const block_record& record : records) {
        require(!record.name.empty() && record.name.size() <= max_name_units, "names as the launcher holds them");
        std::string reason;
        (void)is_relative_record_name(record.name, reason);
        (void)utf8_of_utf16(record.name);
    }
    (void)index_of(records);
    return 0;
}
