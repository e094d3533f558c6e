// What the tool checks in attached data it did not pack itself: a ready block before it
// goes into a launcher, and a written launcher's block and index (`paxolt inspect`), each
// by the rules the folder packer follows and the launcher meets.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "paxolt/image/launcher_image.h"
#include "paxolt/block/read_block.h"

// Reads the ready block at `path` (`size` bytes) through and makes its index (`count`
// records). Every name must pass add_record_name, as the folder packer's do, and the block
// must keep within the bounds of record_names.h: refused otherwise, with `error` naming
// the record. A block that does not decode is damaged, with `error` saying why. The first
// record's first bytes go into `main_start` (read_block).
block_reading check_ready_block(const std::string& path, uint64_t size, std::string& index, uint64_t& count,
                                std::string& error, std::vector<uint8_t>& main_start);

// The index of a block the tool has just packed: its records as read back.
bool index_of_block(const std::string& path, uint64_t size, std::string& index, uint64_t& count, std::string& error);

// The record names of an index, in its order, up to where it is damaged.
std::vector<std::u16string> index_names(const std::string& index);

// Lists the files of the launcher at `path` (`info` from read_launcher_info) on standard
// output, from its index or, when it has none, from its record stream. With `verify` it
// also decodes the record stream and checks what the launcher meets: the index as the
// launcher takes it apart, every name by the packer's rules, the bounds of a launcher,
// the stream against the index record by record (name, size, crc), and each content
// against its crc. Without `verify` only the index is checked. Each problem is one line on
// standard error; false when there is any.
bool inspect_launcher_files(const std::string& path, const launcher_info& info, bool verify);
