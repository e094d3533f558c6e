// Writing an application's files as one attached data block (layout: payload/FORMAT.md).
#pragma once
#include <string>
#include <vector>

#include "paxolt/block/app_files.h"

// A high level that still decodes fast; the launcher's unpacking speed is what users feel.
// No lower level packs the real applications measured many times faster within a few
// percent of its size (bench/RESULTS.md).
constexpr int default_compression_level = 19;
// --fast, for development loops: seconds instead of minutes, about half again as large.
constexpr int fast_compression_level = 1;

// What packing says on standard error as it goes: nothing; a progress line rewritten in
// place, for a terminal; one line as the compression starts and one as it ends, for a log;
// those and a line for each file.
enum class pack_report { none, progress_line, stages, each_file };

// Writes the block for `files` (in stream order) to `partial_path`, then renames it to
// `output_path`. Files are read twice, once for their CRC-32 and once as they are
// compressed, never held whole. The output appears only when the whole block has been
// written. On failure `error` holds a one-line message.
bool pack_attached_data(const std::vector<app_file>& files, int level, pack_report report,
                        const std::string& partial_path, const std::string& output_path, std::string& error);
