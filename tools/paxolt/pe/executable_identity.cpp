// What a Windows executable says about itself: its kind from the headers, its version data,
// its first icon group and its manifest's execution level from the resources. Damaged
// resources count as absent; only a file that cannot be read at all is an error.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "paxolt/pe/executable_identity.h"
#include "paxolt/pe/pe_image.h"
#include "paxolt/host/platform.h"
#include "paxolt/host/text_encoding.h"

namespace {

constexpr uint32_t fixed_file_info_size = 52;
// Limits that no real program comes near, so that a hostile file cannot make the tool
// hold gigabytes: the version data's own length field is 16-bit anyway.
constexpr uint32_t max_version_data = 0x10000;
constexpr uint32_t max_group_data = 6 + 14 * 0xFFFF;
constexpr uint32_t max_icon_image = 16u << 20;
constexpr size_t max_group_images = 256;
constexpr uint64_t max_icon_bytes = 64ull << 20;
constexpr uint32_t max_manifest = 1u << 20;
// The manifest Windows reads when it starts a program (CREATEPROCESS_MANIFEST_RESOURCE_ID).
constexpr uint16_t process_manifest_id = 1;

struct image_file {
    std::FILE* file;
    uint64_t size;
    const pe_headers& headers;
    uint32_t resource_rva;  // the root directory table; every offset in the tree counts from here
};

struct directory_entry {
    bool named = false;  // named entries come first in a table, ids after them
    uint32_t id = 0;
    bool subdirectory = false;
    uint32_t offset = 0;  // from the root, of the next table or of a data entry
};

bool read_rva(const image_file& image, uint64_t rva, uint32_t count, std::vector<uint8_t>& bytes) {
    uint64_t offset = 0;
    return rva <= 0xFFFFFFFF && file_offset_of_rva(image.headers, static_cast<uint32_t>(rva), count, offset) &&
           read_at(image.file, image.size, offset, count, bytes);
}

// Reads the entries of one directory table, at most `most` of them (a hostile table may
// list 131,070 where the caller needs the first).
bool read_directory(const image_file& image, uint32_t offset, std::vector<directory_entry>& entries,
                    uint32_t most = 0xFFFFFFFF) {
    entries.clear();
    std::vector<uint8_t> table;
    uint16_t named = 0;
    uint16_t ids = 0;
    uint64_t at = uint64_t{image.resource_rva} + offset;
    if (!read_rva(image, at, resource_directory_size, table) || !get_u16(table, 12, named) || !get_u16(table, 14, ids)) {
        return false;
    }
    uint32_t count = std::min(uint32_t{named} + ids, most);
    std::vector<uint8_t> raw;
    if (!read_rva(image, at + resource_directory_size, count * resource_entry_size, raw)) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t name = 0;
        uint32_t target = 0;
        (void)get_u32(raw, i * resource_entry_size, name);
        (void)get_u32(raw, i * resource_entry_size + 4, target);
        directory_entry entry;
        entry.named = (name & resource_high_bit) != 0;
        entry.id = name & 0xFFFF;
        entry.subdirectory = (target & resource_high_bit) != 0;
        entry.offset = target & ~resource_high_bit;
        entries.push_back(entry);
    }
    return true;
}

// The table of all resources of `type` (its entries are names and ids).
bool read_type(const image_file& image, uint32_t type, std::vector<directory_entry>& entries) {
    std::vector<directory_entry> root;
    if (!read_directory(image, 0, root)) {
        return false;
    }
    for (const auto& entry : root) {
        if (!entry.named && entry.id == type && entry.subdirectory) {
            return read_directory(image, entry.offset, entries);
        }
    }
    return false;
}

// The primary language "neutral": its low ten bits 0.
bool is_language_neutral(uint32_t language) { return (language & 0x3FF) == 0; }

// Which language of a resource to read: the first, or with `as_explorer` the one Explorer
// shows on an English system: U.S. English, else language-neutral, else the first.
size_t chosen_language(const std::vector<directory_entry>& languages, bool as_explorer) {
    size_t neutral = languages.size();
    for (size_t i = 0; as_explorer && i < languages.size(); ++i) {
        if (languages[i].named) {
            continue;
        }
        if (languages[i].id == resource_language_en_us) {
            return i;
        }
        if (is_language_neutral(languages[i].id) && neutral == languages.size()) {
            neutral = i;
        }
    }
    return neutral < languages.size() ? neutral : 0;
}

// The data of one resource, of at most `max_size` bytes: nothing larger is read.
bool read_resource(const image_file& image, const directory_entry& resource, uint32_t max_size,
                   std::vector<uint8_t>& data, bool as_explorer = false) {
    std::vector<directory_entry> languages;
    if (!resource.subdirectory || !read_directory(image, resource.offset, languages, as_explorer ? 0xFFFFFFFF : 1) ||
        languages.empty()) {
        return false;
    }
    const directory_entry& language = languages[chosen_language(languages, as_explorer)];
    std::vector<uint8_t> entry;
    uint32_t data_rva = 0;
    uint32_t size = 0;
    // The data entry holds an RVA, not an offset from the root.
    return !language.subdirectory &&
           read_rva(image, uint64_t{image.resource_rva} + language.offset, resource_data_entry_size, entry) &&
           get_u32(entry, 0, data_rva) && get_u32(entry, 4, size) && size <= max_size &&
           read_rva(image, data_rva, size, data);
}

// One node of the version data: wLength, wValueLength, wType, a NUL-terminated key, then
// the value and the children on 32-bit boundaries.
struct version_node {
    std::u16string key;
    uint16_t value_length = 0;
    size_t value = 0;  // where the value starts, after the key's padding
    size_t end = 0;
};

bool read_version_node(const std::vector<uint8_t>& data, size_t offset, size_t limit, version_node& node) {
    uint16_t length = 0;
    if (offset > limit || !get_u16(data, offset, length) || length < 6 || length > limit - offset ||
        !get_u16(data, offset + 2, node.value_length)) {
        return false;
    }
    node.end = offset + length;
    node.key.clear();
    size_t at = offset + 6;
    for (uint16_t unit = 0;; at += 2) {
        if (at + 2 > node.end || !get_u16(data, at, unit)) {
            return false;
        }
        if (unit == 0) {
            break;
        }
        node.key += static_cast<char16_t>(unit);
    }
    node.value = align_up(at + 2, 4);
    return true;
}

// A String's value up to its NUL or its node's end; some writers count wValueLength in
// bytes, others in units, so the node's end is the only bound to trust.
std::string version_text(const std::vector<uint8_t>& data, const version_node& node) {
    std::u16string text;
    uint16_t unit = 0;
    for (size_t at = node.value; at + 2 <= node.end && get_u16(data, at, unit) && unit != 0; at += 2) {
        text += static_cast<char16_t>(unit);
    }
    return utf8_of_utf16(text);
}

// Nothing but dots and spaces: no name at all once Windows drops what ends a folder name.
bool is_blank(const std::string& text) { return text.find_first_not_of(". ") == std::string::npos; }

// How good a string table's language is: U.S. English, then language-neutral, then any
// other, by the first four hex digits of its key ("040904B0").
int language_rank(const std::u16string& table_key) {
    uint32_t language = 0;
    for (size_t i = 0; i < 4; ++i) {
        char16_t c = i < table_key.size() ? table_key[i] : u'?';
        int digit = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10
                    : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
        if (digit < 0) {
            return 2;
        }
        language = language << 4 | static_cast<uint32_t>(digit);
    }
    return language == resource_language_en_us ? 0 : is_language_neutral(language) ? 1 : 2;
}

std::string language_label(const std::u16string& table_key) {
    int rank = language_rank(table_key);
    return rank == 0 ? "U.S. English" : rank == 1 ? "language-neutral" : "'" + utf8_of_utf16(table_key) + "'";
}

std::string dotted(uint32_t high, uint32_t low) {
    return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." + std::to_string(low >> 16) + "." +
           std::to_string(low & 0xFFFF);
}

// The leading numbers of a version string ("2.1", "3.0.1-beta", "4.2.0.7 (x64)"), up to
// four of 0 to 65535, the rest zero; empty when it starts with no number.
std::string version_of_text(const std::string& text) {
    unsigned parts[4] = {0, 0, 0, 0};
    size_t count = 0;
    size_t at = 0;
    while (count < 4 && at < text.size() && text[at] >= '0' && text[at] <= '9') {
        unsigned long value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && value <= 0xFFFF) {
            value = value * 10 + static_cast<unsigned long>(text[at++] - '0');
        }
        if (value > 0xFFFF) {
            return std::string();
        }
        parts[count++] = static_cast<unsigned>(value);
        if (at + 1 < text.size() && text[at] == '.' && text[at + 1] >= '0' && text[at + 1] <= '9') {
            ++at;
        } else {
            break;
        }
    }
    if (count == 0) {
        return std::string();
    }
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
           std::to_string(parts[3]);
}

void read_version(const image_file& image, executable_identity& identity) {
    std::vector<directory_entry> versions;
    std::vector<uint8_t> data;
    version_node root;
    if (!read_type(image, rt_version, versions) || versions.empty() ||
        !read_resource(image, versions[0], max_version_data, data, true) ||
        !read_version_node(data, 0, data.size(), root) || root.key != u"VS_VERSION_INFO" ||
        root.value_length < fixed_file_info_size) {
        return;
    }
    uint32_t signature = 0;
    uint32_t file_high = 0;
    uint32_t file_low = 0;
    uint32_t product_high = 0;
    uint32_t product_low = 0;
    if (!get_u32(data, root.value, signature) || signature != fixed_file_info_signature ||
        !get_u32(data, root.value + 8, file_high) || !get_u32(data, root.value + 12, file_low) ||
        !get_u32(data, root.value + 16, product_high) || !get_u32(data, root.value + 20, product_low) ||
        root.value + fixed_file_info_size > root.end) {
        return;
    }
    identity.has_version = true;
    identity.version = dotted(product_high, product_low);

    // Each value comes from the best table that has it, as Explorer shows it: a table of a
    // better language wins, and of two alike the first.
    std::string product_version_text;
    struct found_value {
        std::string* field;
        const char16_t* key;
        int rank = 3;
        std::u16string table;
    } values[] = {{&identity.company, u"CompanyName", 3, {}},
                  {&identity.product, u"ProductName", 3, {}},
                  {&product_version_text, u"ProductVersion", 3, {}}};
    // Every node is at least 6 bytes long, so each loop moves on and ends.
    version_node block;
    for (size_t at = align_up(root.value + root.value_length, 4); read_version_node(data, at, root.end, block);
         at = align_up(block.end, 4)) {
        if (block.key != u"StringFileInfo") {
            continue;
        }
        version_node table;
        for (size_t t = block.value; read_version_node(data, t, block.end, table); t = align_up(table.end, 4)) {
            ++identity.string_tables;
            const int rank = language_rank(table.key);
            version_node entry;
            for (size_t s = table.value; read_version_node(data, s, table.end, entry); s = align_up(entry.end, 4)) {
                for (found_value& value : values) {
                    if (entry.key == value.key && rank < value.rank) {
                        std::string text = version_text(data, entry);
                        if (!is_blank(text)) {
                            *value.field = text;
                            value.rank = rank;
                            value.table = table.key;
                        }
                    }
                }
            }
        }
    }
    const found_value& giver = values[0].rank < 3 ? values[0] : values[1];
    if (giver.rank < 3) {
        identity.strings_from = language_label(giver.table);
    }
    // A fixed product version of 0.0.0.0 is seldom meant: many build set-ups fill in only
    // the string, or only the file version.
    if (product_high == 0 && product_low == 0) {
        std::string from_text = version_of_text(product_version_text);
        if (!from_text.empty() && from_text != "0.0.0.0") {
            identity.version = from_text;
            identity.version_from = "its ProductVersion string '" + product_version_text + "'";
        } else if (file_high != 0 || file_low != 0) {
            identity.version = dotted(file_high, file_low);
            identity.version_from = "its FILEVERSION";
        } else {
            identity.version_from = "none";
        }
    }
}

void read_icons(const image_file& image, executable_identity& identity) {
    std::vector<directory_entry> groups;
    std::vector<directory_entry> images;
    std::vector<uint8_t> group;
    uint16_t reserved = 1;
    uint16_t type = 0;
    uint16_t count = 0;
    // The first entry is the group Explorer shows: names sort before ids, ids ascend.
    if (!read_type(image, rt_group_icon, groups) || groups.empty() ||
        !read_resource(image, groups[0], max_group_data, group) || !read_type(image, rt_icon, images) ||
        !get_u16(group, 0, reserved) || !get_u16(group, 2, type) || !get_u16(group, 4, count) || reserved != 0 ||
        type != 1) {
        return;
    }
    // The first image of each id, found at once: a group may name 65,535 images.
    std::vector<int32_t> image_of_id(0x10000, -1);
    for (size_t k = images.size(); k-- > 0;) {
        if (!images[k].named) {
            image_of_id[images[k].id] = static_cast<int32_t>(k);
        }
    }
    // Each entry costs a few small reads at most: an image is read only when it fits what
    // is left of the budget, and once, since a second entry for it would add nothing but
    // bytes. However often a group names a large image, at most max_icon_bytes are read.
    std::vector<bool> taken(0x10000, false);
    uint64_t total = 0;
    for (uint32_t i = 0; i < count && identity.icons.size() < max_group_images; ++i) {
        const uint64_t at = 6 + uint64_t{i} * 14;
        uint16_t id = 0;
        icon_image icon;
        if (at + 14 > group.size() || !get_u16(group, at + 4, icon.planes) || !get_u16(group, at + 6, icon.bit_count) ||
            !get_u16(group, at + 12, id)) {
            break;
        }
        icon.width = group[at];
        icon.height = group[at + 1];
        icon.color_count = group[at + 2];
        const uint64_t room = std::min<uint64_t>(max_icon_image, max_icon_bytes - total);
        if (image_of_id[id] >= 0 && !taken[id] &&
            read_resource(image, images[static_cast<size_t>(image_of_id[id])], static_cast<uint32_t>(room),
                          icon.data) &&
            !icon.data.empty()) {
            taken[id] = true;
            total += icon.data.size();
            identity.icons.push_back(std::move(icon));
        }
    }
}

void read_manifest(const image_file& image, executable_identity& identity) {
    std::vector<directory_entry> manifests;
    std::vector<uint8_t> manifest;
    if (!read_type(image, rt_manifest, manifests)) {
        return;
    }
    for (const directory_entry& entry : manifests) {
        if (!entry.named && entry.id == process_manifest_id && read_resource(image, entry, max_manifest, manifest)) {
            identity.has_manifest = true;
            identity.manifest_problem = read_requested_privileges(manifest, identity.privileges);
            return;
        }
    }
}

std::string hex_number(uint32_t value) {
    char text[16];
    (void)std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// Why the headers say this is not an x86-64 or x86 Windows application, or empty.
std::string not_an_application(const pe_headers& headers) {
    if (headers.machine != pe_machine_amd64 && headers.machine != pe_machine_i386) {
        return "is not for x86-64 or x86 Windows (machine " + hex_number(headers.machine) + ")";
    }
    if (headers.magic != (headers.machine == pe_machine_amd64 ? pe_magic_pe32_plus : pe_magic_pe32)) {
        return "has an optional header that does not match its machine";
    }
    if ((headers.characteristics & pe_file_executable_image) == 0) {
        return "is not marked as an executable image";
    }
    if ((headers.characteristics & pe_file_dll) != 0) {
        return "is a DLL, not a program";
    }
    // A driver or an EFI program is an executable image too, but no process can start one.
    if (headers.subsystem != pe_subsystem_windows_gui && headers.subsystem != pe_subsystem_windows_console) {
        return "is not a Windows program (subsystem " + std::to_string(headers.subsystem) + ")";
    }
    return std::string();
}

launcher_subsystem subsystem_of(const pe_headers& headers) {
    return headers.subsystem == pe_subsystem_windows_console ? launcher_subsystem::console : launcher_subsystem::gui;
}

}  // namespace

bool program_subsystem(const std::vector<uint8_t>& image_start, launcher_subsystem& subsystem) {
    pe_headers headers;
    std::string why_not;
    if (!read_pe_headers(image_start, headers, why_not) || !not_an_application(headers).empty()) {
        return false;
    }
    subsystem = subsystem_of(headers);
    return true;
}

bool read_executable_identity(const std::string& path, executable_identity& identity, std::string& error) {
    identity = executable_identity{};
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(system_path(path), ec);
    if (ec) {
        error = "cannot read '" + path + "': " + ec.message();
        return false;
    }
    std::FILE* file = open_file(path, "rb");
    if (file == nullptr) {
        error = "cannot read '" + path + "': " + system_message(errno);
        return false;
    }
    pe_headers headers;
    if (!read_pe_headers(file, size, headers, identity.why_not)) {
        (void)std::fclose(file);
        return true;
    }
    identity.why_not = not_an_application(headers);
    identity.is_executable = identity.why_not.empty();
    identity.subsystem = subsystem_of(headers);
    if (identity.is_executable && headers.directories.size() > pe_directory_resource &&
        headers.directories[pe_directory_resource].size != 0) {
        const image_file image{file, size, headers, headers.directories[pe_directory_resource].rva};
        read_version(image, identity);
        read_icons(image, identity);
        read_manifest(image, identity);
    }
    (void)std::fclose(file);
    return true;
}
