// An attached data block given with --attached-data: the header, the frame, the record
// stream, and the checks `paxolt build` makes of every name before it writes the index.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include "fuzz_input.h"
#include "paxolt/block/read_block.h"
#include "paxolt/block/record_names.h"
#include "paxolt/host/text_encoding.h"
#include "shared/block_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A window the reader takes (up to 2^27 bytes) is allocated whole, which costs the
    // sanitizer a tenth of a second; so windows over 1 MiB that it takes are left out, and
    // the runs go to the record stream. Larger ones that it refuses still run.
    ZSTD_frameHeader frame;
    if (size > BLOCK_HEADER_SIZE &&
        ZSTD_getFrameHeader(&frame, data + BLOCK_HEADER_SIZE, size - BLOCK_HEADER_SIZE) == 0 &&
        frame.windowSize > (1u << 20) && frame.windowSize <= (uint64_t{1} << BLOCK_MAX_WINDOW_LOG)) {
        return -1;
    }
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
