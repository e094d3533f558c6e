#include "paxolt/pe/pe_image.h"

#include <algorithm>
#include <cstring>

#include "paxolt/host/platform.h"

namespace {

constexpr uint32_t dos_header_size = 0x40;
constexpr uint32_t dos_new_header_offset = 0x3C;  // e_lfanew
// The fixed part of the optional header, up to the data directories.
constexpr uint32_t optional_fixed_pe32 = 96;
constexpr uint32_t optional_fixed_pe32_plus = 112;
constexpr uint32_t max_directories = 16;

bool fits(const std::vector<uint8_t>& data, uint64_t offset, uint64_t count) {
    return offset <= data.size() && count <= data.size() - offset;
}

void sort_sections_by_address(pe_headers& headers) {
    std::vector<uint32_t>& order = headers.sections_by_address;
    for (uint32_t i = 0; i < headers.sections.size(); ++i) {
        if (pe_mapped_raw_size(headers.sections[i]) != 0) {
            order.push_back(i);
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return headers.sections[a].virtual_address < headers.sections[b].virtual_address;
    });
    for (size_t k = 1; k < order.size(); ++k) {
        const pe_section& before = headers.sections[order[k - 1]];
        if (uint64_t{before.virtual_address} + pe_mapped_raw_size(before) >
            headers.sections[order[k]].virtual_address) {
            order.clear();
            return;
        }
    }
}

}  // namespace

uint32_t pe_mapped_size(const pe_section& section) {
    return section.virtual_size != 0 ? section.virtual_size : section.raw_size;
}

uint32_t pe_mapped_raw_size(const pe_section& section) {
    return std::min(section.raw_size, pe_mapped_size(section));
}

bool pe_section_spans(const pe_section& section, uint32_t rva, uint64_t count) {
    return rva >= section.virtual_address &&
           uint64_t{rva} + count <= uint64_t{section.virtual_address} + pe_mapped_size(section);
}

bool get_u16(const std::vector<uint8_t>& data, uint64_t offset, uint16_t& value) {
    if (!fits(data, offset, 2)) {
        return false;
    }
    value = static_cast<uint16_t>(data[offset] | data[offset + 1] << 8);
    return true;
}

bool get_u32(const std::vector<uint8_t>& data, uint64_t offset, uint32_t& value) {
    if (!fits(data, offset, 4)) {
        return false;
    }
    value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | data[offset + static_cast<uint64_t>(i)];
    }
    return true;
}

bool get_u64(const std::vector<uint8_t>& data, uint64_t offset, uint64_t& value) {
    uint32_t low = 0;
    uint32_t high = 0;
    if (!get_u32(data, offset, low) || !get_u32(data, offset + 4, high)) {
        return false;
    }
    value = static_cast<uint64_t>(high) << 32 | low;
    return true;
}

void put_u16(std::vector<uint8_t>& data, size_t offset, uint16_t value) {
    data.at(offset) = static_cast<uint8_t>(value);
    data.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

void put_u32(std::vector<uint8_t>& data, size_t offset, uint32_t value) {
    put_u16(data, offset, static_cast<uint16_t>(value));
    put_u16(data, offset + 2, static_cast<uint16_t>(value >> 16));
}

void put_u64(std::vector<uint8_t>& data, size_t offset, uint64_t value) {
    put_u32(data, offset, static_cast<uint32_t>(value));
    put_u32(data, offset + 4, static_cast<uint32_t>(value >> 32));
}

void append_u16(std::vector<uint8_t>& data, uint16_t value) {
    data.push_back(static_cast<uint8_t>(value));
    data.push_back(static_cast<uint8_t>(value >> 8));
}

void append_u32(std::vector<uint8_t>& data, uint32_t value) {
    append_u16(data, static_cast<uint16_t>(value));
    append_u16(data, static_cast<uint16_t>(value >> 16));
}

pe_section decode_section_header(const std::vector<uint8_t>& table, size_t at) {
    pe_section section;
    for (uint32_t c = 0; c < pe_section_name_size && table[at + pe_section_name + c] != 0; ++c) {
        section.name += static_cast<char>(table[at + pe_section_name + c]);
    }
    (void)get_u32(table, at + pe_section_virtual_size, section.virtual_size);
    (void)get_u32(table, at + pe_section_virtual_address, section.virtual_address);
    (void)get_u32(table, at + pe_section_raw_size, section.raw_size);
    (void)get_u32(table, at + pe_section_raw_pointer, section.raw_pointer);
    (void)get_u32(table, at + pe_section_characteristics, section.characteristics);
    return section;
}

void encode_section_header(const pe_section& section, std::vector<uint8_t>& table, size_t at) {
    std::fill(table.begin() + static_cast<std::ptrdiff_t>(at),
              table.begin() + static_cast<std::ptrdiff_t>(at + pe_section_header_size), 0);
    std::memcpy(table.data() + at + pe_section_name, section.name.data(),
                std::min<size_t>(section.name.size(), pe_section_name_size));
    put_u32(table, at + pe_section_virtual_size, section.virtual_size);
    put_u32(table, at + pe_section_virtual_address, section.virtual_address);
    put_u32(table, at + pe_section_raw_size, section.raw_size);
    put_u32(table, at + pe_section_raw_pointer, section.raw_pointer);
    put_u32(table, at + pe_section_characteristics, section.characteristics);
}

pe_directory decode_directory(const std::vector<uint8_t>& table, size_t at, size_t index) {
    pe_directory directory;
    const size_t entry = at + index * pe_directory_entry_size;
    (void)get_u32(table, entry + pe_directory_rva, directory.rva);
    (void)get_u32(table, entry + pe_directory_size, directory.size);
    return directory;
}

void encode_directory(const pe_directory& directory, std::vector<uint8_t>& table, size_t at, size_t index) {
    const size_t entry = at + index * pe_directory_entry_size;
    put_u32(table, entry + pe_directory_rva, directory.rva);
    put_u32(table, entry + pe_directory_size, directory.size);
}

uint64_t align_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

bool read_at(std::FILE* file, uint64_t file_size, uint64_t offset, uint64_t count, std::vector<uint8_t>& bytes) {
    if (offset > file_size || count > file_size - offset) {
        return false;
    }
    bytes.resize(static_cast<size_t>(count));
    if (count == 0) {
        return true;
    }
    return seek_file(file, offset) && std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

namespace {

// Where headers are read from: a file, or the first bytes of an image already in memory.
struct header_source {
    std::FILE* file = nullptr;
    const std::vector<uint8_t>* bytes = nullptr;
    uint64_t size = 0;
};

bool read_at(const header_source& source, uint64_t offset, uint64_t count, std::vector<uint8_t>& bytes) {
    if (source.file != nullptr) {
        return read_at(source.file, source.size, offset, count, bytes);
    }
    if (!fits(*source.bytes, offset, count)) {
        return false;
    }
    bytes.assign(source.bytes->begin() + static_cast<std::ptrdiff_t>(offset),
                 source.bytes->begin() + static_cast<std::ptrdiff_t>(offset + count));
    return true;
}

bool read_headers(const header_source& file, pe_headers& headers, std::string& why_not) {
    headers = pe_headers{};
    std::vector<uint8_t> dos;
    uint16_t mz = 0;
    if (!read_at(file, 0, dos_header_size, dos) || !get_u16(dos, 0, mz) || mz != 0x5A4D) {
        why_not = "has no MZ header";
        return false;
    }
    uint32_t pe_offset = 0;
    std::vector<uint8_t> coff;
    uint32_t signature = 0;
    if (!get_u32(dos, dos_new_header_offset, pe_offset) ||
        !read_at(file, pe_offset, pe_signature_size + pe_coff_header_size, coff) || !get_u32(coff, 0, signature) ||
        signature != 0x00004550) {
        why_not = "has no PE header";
        return false;
    }
    uint16_t section_count = 0;
    (void)get_u16(coff, pe_signature_size + pe_coff_machine, headers.machine);
    (void)get_u16(coff, pe_signature_size + pe_coff_number_of_sections, section_count);
    (void)get_u32(coff, pe_signature_size + pe_coff_symbol_table, headers.symbol_table);
    (void)get_u16(coff, pe_signature_size + pe_coff_optional_header_size, headers.optional_size);
    (void)get_u16(coff, pe_signature_size + pe_coff_characteristics, headers.characteristics);
    headers.coff_offset = pe_offset + pe_signature_size;

    // This cannot wrap: read_at found the COFF header inside the file.
    headers.optional_offset = headers.coff_offset + pe_coff_header_size;
    std::vector<uint8_t> optional;
    if (!read_at(file, headers.optional_offset, headers.optional_size, optional) ||
        !get_u16(optional, pe_optional_magic, headers.magic)) {
        why_not = "has a truncated optional header";
        return false;
    }
    uint32_t fixed = 0;
    if (headers.magic == pe_magic_pe32) {
        fixed = optional_fixed_pe32;
    } else if (headers.magic == pe_magic_pe32_plus) {
        fixed = optional_fixed_pe32_plus;
    } else {
        why_not = "has an optional header of unknown kind";
        return false;
    }
    uint32_t directory_count = 0;
    // NumberOfRvaAndSizes is the fixed part's last field.
    if (optional.size() < fixed || !get_u32(optional, fixed - sizeof directory_count, directory_count)) {
        why_not = "has a truncated optional header";
        return false;
    }
    if (directory_count > max_directories || optional.size() - fixed < directory_count * pe_directory_entry_size) {
        why_not = "has more data directories than its optional header holds";
        return false;
    }
    (void)get_u32(optional, pe_optional_section_alignment, headers.section_alignment);
    (void)get_u32(optional, pe_optional_file_alignment, headers.file_alignment);
    (void)get_u32(optional, pe_optional_size_of_image, headers.size_of_image);
    (void)get_u32(optional, pe_optional_size_of_headers, headers.size_of_headers);
    (void)get_u32(optional, pe_optional_entry_point, headers.entry_point);
    (void)get_u16(optional, pe_optional_subsystem, headers.subsystem);
    headers.directory_offset = headers.optional_offset + fixed;
    for (uint32_t i = 0; i < directory_count; ++i) {
        headers.directories.push_back(decode_directory(optional, fixed, i));
    }

    headers.section_table_offset = headers.optional_offset + headers.optional_size;
    std::vector<uint8_t> table;
    if (section_count == 0) {
        why_not = "has no sections";
        return false;
    }
    if (!read_at(file, headers.section_table_offset, uint64_t{section_count} * pe_section_header_size, table)) {
        why_not = "has a truncated section table";
        return false;
    }
    for (uint32_t i = 0; i < section_count; ++i) {
        headers.sections.push_back(decode_section_header(table, size_t{i} * pe_section_header_size));
    }
    sort_sections_by_address(headers);
    return true;
}

}  // namespace

bool read_pe_headers(std::FILE* file, uint64_t file_size, pe_headers& headers, std::string& why_not) {
    return read_headers(header_source{file, nullptr, file_size}, headers, why_not);
}

bool read_pe_headers(const std::vector<uint8_t>& image_start, pe_headers& headers, std::string& why_not) {
    return read_headers(header_source{nullptr, &image_start, image_start.size()}, headers, why_not);
}

bool file_offset_of_rva(const pe_headers& headers, uint32_t rva, uint32_t count, uint64_t& offset) {
    // The last section that starts at or before `rva` is the only one that can hold it.
    const std::vector<uint32_t>& order = headers.sections_by_address;
    auto after = std::upper_bound(order.begin(), order.end(), rva, [&](uint32_t value, uint32_t index) {
        return value < headers.sections[index].virtual_address;
    });
    if (after == order.begin()) {
        return false;
    }
    const pe_section& section = headers.sections[*(after - 1)];
    const uint32_t mapped = pe_mapped_raw_size(section);
    if (rva - section.virtual_address > mapped || count > mapped - (rva - section.virtual_address)) {
        return false;
    }
    offset = uint64_t{section.raw_pointer} + (rva - section.virtual_address);
    return true;
}
