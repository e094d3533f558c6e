#include "paxolt/pe/resource_writer.h"

#include "paxolt/pe/pe_image.h"
#include "paxolt/host/text_encoding.h"

namespace {

constexpr uint16_t code_page_utf16 = 1200;
// (A directory table holds Characteristics, TimeDateStamp, MajorVersion, MinorVersion and
// the two entry counts; each entry is an id and an offset, whose high bit says it leads to
// another directory, not to data.)

// VS_FIXEDFILEINFO values.
constexpr uint32_t fixed_file_info_version = 0x00010000;
constexpr uint32_t file_flags_mask = 0x3F;       // VS_FFI_FILEFLAGSMASK
constexpr uint32_t file_os_nt_windows32 = 0x00040004;  // VOS_NT_WINDOWS32
constexpr uint32_t file_type_app = 1;                   // VFT_APP
constexpr uint16_t version_value_binary = 0;
constexpr uint16_t version_value_text = 1;

struct resource_item {
    uint16_t type;
    uint16_t id;
    const std::vector<uint8_t>* data;
};

void pad_to(std::vector<uint8_t>& bytes, size_t alignment) { bytes.resize(align_up(bytes.size(), alignment), 0); }

void append_utf16(std::vector<uint8_t>& bytes, const std::u16string& text) {
    for (char16_t unit : text) {
        append_u16(bytes, unit);
    }
}

// One node of the version data: wLength, wValueLength, wType, the key with its NUL, then
// the value and each child, each on a 32-bit boundary. A node's wLength stops at the end
// of its own last byte; the padding before a child counts in its parent's length.
bool version_node(const std::u16string& key, uint16_t type, const std::vector<uint8_t>& value,
                  uint16_t value_length, const std::vector<std::vector<uint8_t>>& children,
                  std::vector<uint8_t>& node) {
    node.assign(6, 0);
    append_utf16(node, key);
    append_u16(node, 0);
    pad_to(node, 4);
    node.insert(node.end(), value.begin(), value.end());
    for (const auto& child : children) {
        pad_to(node, 4);
        node.insert(node.end(), child.begin(), child.end());
    }
    if (node.size() > 0xFFFF) {
        return false;
    }
    put_u16(node, 0, static_cast<uint16_t>(node.size()));
    put_u16(node, 2, value_length);
    put_u16(node, 4, type);
    return true;
}

// A String of a StringTable; its wValueLength counts UTF-16 units with the NUL.
bool version_string(const std::u16string& key, const std::u16string& text, std::vector<uint8_t>& node) {
    std::vector<uint8_t> value;
    append_utf16(value, text);
    append_u16(value, 0);
    return text.size() < 0xFFFF &&
           version_node(key, version_value_text, value, static_cast<uint16_t>(text.size() + 1), {}, node);
}

bool build_version_data(const launcher_contents& contents, const uint16_t numbers[4], std::vector<uint8_t>& data,
                        std::string& error) {
    std::u16string company;
    std::u16string product;
    std::u16string version;
    // The application's own names as written, where the launcher had to make folder names of them.
    const std::string& company_text = contents.company_as_written.empty() ? contents.company : contents.company_as_written;
    const std::string& product_text = contents.product_as_written.empty() ? contents.product : contents.product_as_written;
    if (!utf16_of_utf8(company_text, company) || !utf16_of_utf8(product_text, product) ||
        !utf16_of_utf8(contents.version, version)) {
        error = "the company, product or version is not valid UTF-8";
        return false;
    }
    std::vector<uint8_t> fixed;
    append_u32(fixed, fixed_file_info_signature);
    append_u32(fixed, fixed_file_info_version);
    for (int twice = 0; twice < 2; ++twice) {  // file version, then product version
        append_u32(fixed, static_cast<uint32_t>(numbers[0]) << 16 | numbers[1]);
        append_u32(fixed, static_cast<uint32_t>(numbers[2]) << 16 | numbers[3]);
    }
    append_u32(fixed, file_flags_mask);
    append_u32(fixed, 0);  // file flags
    append_u32(fixed, file_os_nt_windows32);
    append_u32(fixed, file_type_app);
    append_u32(fixed, 0);  // subtype
    append_u32(fixed, 0);  // date, high half: none, so the same inputs give the same bytes
    append_u32(fixed, 0);  // date, low half

    const std::pair<std::u16string, const std::u16string&> strings[] = {
        {u"CompanyName", company}, {u"FileDescription", product}, {u"FileVersion", version},
        {u"ProductName", product}, {u"ProductVersion", version}};
    std::vector<std::vector<uint8_t>> string_nodes;
    for (const auto& [key, text] : strings) {
        string_nodes.emplace_back();
        if (!version_string(key, text, string_nodes.back())) {
            error = "the version data is too long";
            return false;
        }
    }
    // Language 0x0409 with code page 1200 (UTF-16), as the table's key and the translation say.
    std::vector<uint8_t> translation;
    append_u16(translation, resource_language_en_us);
    append_u16(translation, code_page_utf16);
    std::vector<uint8_t> table;
    std::vector<uint8_t> string_file_info;
    std::vector<uint8_t> var;
    std::vector<uint8_t> var_file_info;
    if (!version_node(u"040904B0", version_value_text, {}, 0, string_nodes, table) ||
        !version_node(u"StringFileInfo", version_value_text, {}, 0, {table}, string_file_info) ||
        !version_node(u"Translation", version_value_binary, translation, 4, {}, var) ||
        !version_node(u"VarFileInfo", version_value_text, {}, 0, {var}, var_file_info) ||
        !version_node(u"VS_VERSION_INFO", version_value_binary, fixed, static_cast<uint16_t>(fixed.size()),
                      {string_file_info, var_file_info}, data)) {
        error = "the version data is too long";
        return false;
    }
    return true;
}

// RT_GROUP_ICON data: a GRPICONDIR whose entries are the .ico file's entries with the
// image's resource id in place of its file offset.
std::vector<uint8_t> group_icon_data(const icon_group& icons) {
    std::vector<uint8_t> data;
    append_u16(data, 0);  // reserved
    append_u16(data, 1);  // type: icon
    append_u16(data, static_cast<uint16_t>(icons.size()));
    for (size_t i = 0; i < icons.size(); ++i) {
        const icon_image& icon = icons[i];
        data.push_back(icon.width);
        data.push_back(icon.height);
        data.push_back(icon.color_count);
        data.push_back(0);  // reserved
        append_u16(data, icon.planes);
        append_u16(data, icon.bit_count);
        append_u32(data, static_cast<uint32_t>(icon.data.size()));
        append_u16(data, static_cast<uint16_t>(i + 1));
    }
    return data;
}

}  // namespace

bool parse_version_numbers(const std::string& text, uint16_t numbers[4]) {
    size_t part = 0;
    size_t digits = 0;
    uint32_t value = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        char c = i < text.size() ? text[i] : '.';
        if (c >= '0' && c <= '9' && digits < 5) {
            value = value * 10 + static_cast<uint32_t>(c - '0');
            ++digits;
        } else if (c == '.' && digits > 0 && value <= 0xFFFF && part < 4) {
            numbers[part++] = static_cast<uint16_t>(value);
            digits = 0;
            value = 0;
        } else {
            return false;
        }
    }
    return part == 4;
}

bool build_resource_section(const launcher_contents& contents, uint32_t section_rva, std::vector<uint8_t>& section,
                            std::string& error) {
    uint16_t numbers[4] = {};
    if (!parse_version_numbers(contents.version, numbers)) {
        error = "invalid version '" + contents.version + "': expected four numbers from 0 to 65535, such as 1.4.0.0";
        return false;
    }
    if (contents.icons.empty() || contents.icons.size() > 0xFFFF) {
        error = "the icon group must hold from 1 to 65535 images";
        return false;
    }
    if (contents.manifest.empty()) {
        error = "the manifest is empty";
        return false;
    }
    std::vector<uint8_t> version_data;
    if (!build_version_data(contents, numbers, version_data, error)) {
        return false;
    }
    std::vector<uint8_t> group = group_icon_data(contents.icons);
    std::vector<uint8_t> manifest(contents.manifest.begin(), contents.manifest.end());

    // In ascending type and then id order, as every directory table must be sorted.
    std::vector<resource_item> items;
    for (size_t i = 0; i < contents.icons.size(); ++i) {
        items.push_back({rt_icon, static_cast<uint16_t>(i + 1), &contents.icons[i].data});
    }
    items.push_back({rt_group_icon, 1, &group});
    items.push_back({rt_version, 1, &version_data});
    items.push_back({rt_manifest, 1, &manifest});
    std::vector<uint16_t> types;
    for (const auto& item : items) {
        if (types.empty() || types.back() != item.type) {
            types.push_back(item.type);
        }
    }

    // The tables first (root, one per type, one per resource for its language), then the
    // data entries, then the data, each on an 8-byte boundary.
    uint64_t type_tables = resource_directory_size + resource_entry_size * types.size();
    uint64_t language_tables = type_tables + resource_directory_size * types.size() + resource_entry_size * items.size();
    uint64_t data_entries = language_tables + (resource_directory_size + resource_entry_size) * items.size();
    uint64_t end = data_entries + resource_data_entry_size * items.size();
    std::vector<uint64_t> data_offsets;
    for (const auto& item : items) {
        end = align_up(end, 8);
        data_offsets.push_back(end);
        end += item.data->size();
    }
    if (end > 0xFFFFFFFF - uint64_t{section_rva}) {
        error = "the resources are too large for a Windows image";
        return false;
    }

    section.clear();
    auto append_directory = [&section](size_t id_entries) {
        section.resize(section.size() + 12, 0);  // no characteristics, time stamp or version
        append_u16(section, 0);                  // named entries
        append_u16(section, static_cast<uint16_t>(id_entries));
    };
    append_directory(types.size());
    uint64_t next_table = type_tables;
    for (uint16_t type : types) {
        size_t count = 0;
        for (const auto& item : items) {
            count += item.type == type;
        }
        append_u32(section, type);
        append_u32(section, resource_high_bit | static_cast<uint32_t>(next_table));
        next_table += resource_directory_size + resource_entry_size * count;
    }
    size_t index = 0;
    for (uint16_t type : types) {
        size_t count = 0;
        for (const auto& item : items) {
            count += item.type == type;
        }
        append_directory(count);
        for (; index < items.size() && items[index].type == type; ++index) {
            append_u32(section, items[index].id);
            append_u32(section, resource_high_bit | static_cast<uint32_t>(language_tables + index * (resource_directory_size +
                                                                                                   resource_entry_size)));
        }
    }
    for (size_t i = 0; i < items.size(); ++i) {
        append_directory(1);
        append_u32(section, resource_language_en_us);
        append_u32(section, static_cast<uint32_t>(data_entries + i * resource_data_entry_size));
    }
    for (size_t i = 0; i < items.size(); ++i) {
        append_u32(section, static_cast<uint32_t>(section_rva + data_offsets[i]));  // an RVA, not an offset
        append_u32(section, static_cast<uint32_t>(items[i].data->size()));
        append_u32(section, 0);  // code page
        append_u32(section, 0);  // reserved
    }
    for (size_t i = 0; i < items.size(); ++i) {
        pad_to(section, 8);
        section.insert(section.end(), items[i].data->begin(), items[i].data->end());
    }
    return true;
}
