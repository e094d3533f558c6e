// Reading an attached data block back (layout: payload/FORMAT.md): what `paxolt inspect`
// lists and what the tool checks in a block it is given.
#pragma once
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

struct block_record {
    std::u16string name;
    uint64_t size = 0;
    uint32_t crc = 0;          // as stored
    uint32_t content_crc = 0;  // the CRC-32 of the content as read, when asked for
};

enum class block_reading {
    complete,  // read to the frame's end, checksum verified
    damaged,   // it does not decode as the launcher reads it
    refused,   // it decodes as far as read, but `each` or a bound of record_names.h stopped it
};

// Reads the block that lies in the file `path` from `offset` on for `size` bytes as the
// launcher does (the header, the frame up to the end marker and the frame's end after it,
// checksum verified), handing each record to `each` once its content has been read through
// (with its content_crc when `crcs` is set). `each` may stop the reading by returning false
// with `error` set. A record whose content would take the block past max_content_bytes
// stops it too (refused) when the frame could hold that much; one whose size is more than
// what is left of the frame could ever decode to is damage, found without decoding it.
// Memory does not grow with the records. On damaged, `error` is one line saying what is
// wrong, to follow "<path>: ". With `first_record_start`, the first record's first bytes
// (up to first_record_start_size) are kept there: where a program's headers are.
// With `sink`, each record's content goes there as it is decoded: `begin` before it (the
// record's name, size and crc known, content_crc not yet), then `write` once for each piece;
// either may stop the reading (refused) by returning false with `error` set.
struct record_sink {
    std::function<bool(const block_record&, std::string&)> begin;
    std::function<bool(const unsigned char*, size_t, std::string&)> write;
};
block_reading read_block(const std::string& path, uint64_t offset, uint64_t size, bool crcs,
                         const std::function<bool(const block_record&, std::string&)>& each, std::string& error,
                         std::vector<uint8_t>* first_record_start = nullptr, const record_sink* sink = nullptr);
constexpr uint64_t first_record_start_size = 64 * 1024;

// Decodes the block that lies in the file `path` from `offset` on for `size` bytes: the
// header, the frame up to the end marker and the frame's end after it (checksum verified),
// as the launcher reads it. Contents are read through, not kept. On failure `error` is one
// line saying what is wrong, to follow "<path>: ".
bool read_block_records(const std::string& path, uint64_t offset, uint64_t size, std::vector<block_record>& records,
                        std::string& error);

// The index of a block with these records (payload/FORMAT.md): each record's name, size
// and crc as the record stream holds them, in its order, then the end marker.
std::string index_of(const std::vector<block_record>& records);

// Adds one record to an index under construction; the end marker is two zero bytes.
void append_index_record(std::string& index, const block_record& record);
