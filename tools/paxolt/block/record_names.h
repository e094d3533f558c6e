// The rules a record name must meet so that the launcher can write it below its target
// folder on Windows (format: payload/FORMAT.md).
#pragma once
#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "shared/block_format.h"

// The longest name the launcher's 1024-unit name buffer holds, and its longest target path.
constexpr size_t max_name_units = RECORD_NAME_MAX_UNITS;
constexpr size_t max_target_path_units = TARGET_PATH_MAX_UNITS;

// What one launcher may carry, the same for a folder the tool packs and for a ready block
// it is given, so that no block is refused that the packer could have written:
// - 1,048,576 files: ten times the largest trees applications ship (a hundred thousand
//   files is already rare), and every start of the launcher looks at each of them;
// - an index (each name, size and crc) of 128 MiB: a million names of 57 units on
//   average; the launcher carries it in memory and the tool holds the names once more
//   to compare them, so this also bounds the tool's memory;
// - 64 GiB of file contents: sixteen times the most a launcher can hold compressed (its
//   image stays below 4 GiB), and what the tool decodes of a block to check it.
constexpr uint64_t max_records = uint64_t{1} << 20;
constexpr uint64_t max_index_bytes = uint64_t{128} << 20;
constexpr uint64_t max_content_bytes = uint64_t{64} << 30;

// Checks one folder or file name of a record name; on failure `reason` says why, to
// follow "name 'X' ".
bool check_name_component(const std::u16string& component, std::string& reason);

// Joins the components with '\' into a record name and checks it whole (length, every
// component); on failure `error` is a one-line message. `shown` is how the user sees it.
bool make_record_name(const std::vector<std::string>& components, const std::string& shown,
                      std::u16string& name, std::string& error);

// True when `name` (a record name from a block) stays below the target folder as the launcher
// requires (shared/record_name_rules.h) and does not start with one of the launcher's own
// names. Otherwise `reason` says why, to follow "record name 'X' ".
bool is_relative_record_name(const std::u16string& name, std::string& reason);

// A record name as a block holds it, checked whole: 1 to 1023 units, below the target
// folder (is_relative_record_name), and every folder or file name one that Windows can
// hold (check_name_component). On failure `reason` says why, to follow "record name 'X' ".
bool check_record_name(const std::u16string& name, std::string& reason);

// The name as Windows compares names: each UTF-16 unit upper-cased on its own, as NTFS
// does, with no normalisation.
std::u16string fold_case(const std::u16string& name);
char16_t fold_unit(char16_t unit);

// `text` (UTF-8) made into a folder name that check_name_component takes: characters that
// Windows does not allow become '_', trailing dots and spaces are dropped, and a device
// name gets a '_' in front. Empty when nothing is left.
std::string folder_name_of(const std::string& text);

// The bytes one record takes in the index: its name of `units` units, the 0 unit, size
// and crc. The index ends with a 2-byte end marker.
constexpr uint64_t index_entry_bytes(size_t units) { return 2 * (uint64_t{units} + 1) + RECORD_FIELDS_SIZE; }

// The one line that refuses `count` files, or `total` bytes of file contents, when they
// are more than a launcher may carry; empty otherwise.
std::string record_limit_problem(uint64_t count);
std::string content_limit_problem(uint64_t total);

// The names a launcher carries, gathered one record at a time, so that every pair is
// compared as Windows would meet them, without holding the records themselves. It holds
// each name once (2 bytes a unit, within max_index_bytes) and one hash table entry (some
// 70 bytes) for each file and each folder.
struct record_name_set {
    char16_t shown_separator = u'\\';  // how messages show the separator ('/' for the packer's folders)

    // What follows is the set's own: every name added, one after another; each folder and
    // file name by (its folder, the name as Windows compares it); for each folder, the
    // first of its names that has no short (8.3) form and the first that has one with a '~'.
    struct span {
        uint32_t start = 0;   // in `text`, where the record's name starts
        uint32_t length = 0;  // of the path up to this name's end; 0: none
    };
    struct entry {
        uint32_t folder;      // the folder it is in (0: the target folder)
        span path;            // the path up to and with this name
        uint32_t name_start;  // in `text`, where this folder or file name starts
        uint32_t record_end;  // in `text`, the end of the record that first named it
        int64_t folder_index; // its own folder when it is one, else -1
    };
    struct folder {
        span long_name;
        span tilde_name;
    };
    std::u16string text;
    std::unordered_multimap<uint64_t, entry> names;
    std::vector<folder> folders;
    uint64_t records = 0;
    uint64_t index_bytes = 2;  // the end marker
};

// Adds one record name, checked on its own (check_record_name) and against the names
// before it: a name twice; two names, or a file and a folder, that are the same when
// letter case is ignored; a name of the short (8.3) form with a '~' in a folder that
// also holds a long name, which Windows may give the long one as its short alias; more
// than max_records names or max_index_bytes of index. On failure `error` is one line.
bool add_record_name(record_name_set& set, const std::u16string& name, std::string& error);
