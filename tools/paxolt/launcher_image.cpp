// Writing a launcher from the launcher image, and reading one back. The output keeps the
// image's headers and every section before the launcher data section byte for byte, at
// the same file offsets and RVAs, because the code reaches that section's fields through
// fixed RVAs. Only what follows it moves: the launcher data section grows to hold the
// attached data, then come a fresh resource section and the image's base relocations.
#include "paxolt/launcher_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "launcher/launcher_data.h"
#include "paxolt/pe_checksum.h"
#include "paxolt/pe_image.h"
#include "paxolt/platform.h"
#include "paxolt/text_encoding.h"
#include "paxolt/resource_writer.h"

namespace {

constexpr uint64_t page_size = 0x1000;
constexpr uint64_t header_size = LAUNCHER_DATA_ATTACHED_OFFSET;
// Large enough that a 100 MB block takes a few dozen reads and writes.
constexpr size_t copy_chunk = 4 << 20;
// The image is the launcher's code, some 250 KB; anything near this is not one.
constexpr uint64_t max_image_head = 64ull << 20;
constexpr uint64_t max_rva = 0xFFFFFFFF;

const char resource_section_name[] = ".rsrc";
const char relocation_section_name[] = ".reloc";

std::string quoted(const std::string& text) { return "'" + text + "'"; }

bool is_power_of_two(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

uint64_t mapped_size(const pe_section& section) {
    return section.virtual_size != 0 ? section.virtual_size : section.raw_size;
}

std::string directory_name(size_t index) {
    static const char* const names[] = {"exports", "imports", "resources", "exception data", "certificates",
                                        "base relocations", "debug data", "architecture", "global pointer",
                                        "thread-local storage", "load configuration", "bound imports",
                                        "import address table", "delay imports", "CLR header", "reserved"};
    return index < sizeof names / sizeof names[0] ? names[index] : "unknown";
}

// One string slot of the launcher data section: UTF-16LE, NUL-terminated and zero-filled.
struct text_slot {
    const char* label;
    uint32_t offset;
    uint32_t units;  // the capacity with the NUL
};
constexpr text_slot path_spec_slot{"path spec", LAUNCHER_DATA_PATH_SPEC_OFFSET, LAUNCHER_DATA_PATH_SPEC_UNITS};
constexpr text_slot company_slot{"company", LAUNCHER_DATA_COMPANY_OFFSET, LAUNCHER_DATA_COMPANY_UNITS};
constexpr text_slot product_slot{"product", LAUNCHER_DATA_PRODUCT_OFFSET, LAUNCHER_DATA_PRODUCT_UNITS};
constexpr text_slot version_slot{"version", LAUNCHER_DATA_VERSION_OFFSET, LAUNCHER_DATA_VERSION_UNITS};
constexpr text_slot build_slot{"build", LAUNCHER_DATA_BUILD_OFFSET, LAUNCHER_DATA_BUILD_UNITS};

// Where a template image keeps what the writer replaces or moves.
struct image_plan {
    pe_headers headers;
    size_t data_index = 0;        // the launcher data section
    int relocation_index = -1;    // the template's .reloc, if it has one
    int resource_index = -1;      // the template's .rsrc, dropped
    uint32_t section_count = 0;   // in the written launcher
    uint32_t size_of_headers = 0; // in the written launcher
    uint32_t console_entry = 0;   // the C runtime's console entry point, an RVA
};

// Checks that the template is a launcher image whose tail the writer can rebuild; on
// failure `why` says what is wrong, to follow "is not a usable launcher image: ".
bool plan_image(std::FILE* file, uint64_t file_size, image_plan& plan, std::string& why) {
    pe_headers& headers = plan.headers;
    if (!read_pe_headers(file, file_size, headers, why)) {
        why = "it " + why;
        return false;
    }
    if (!is_power_of_two(headers.section_alignment) || headers.section_alignment < page_size ||
        !is_power_of_two(headers.file_alignment) || headers.file_alignment < 0x200 ||
        headers.file_alignment > headers.section_alignment) {
        why = "its section or file alignment is not one the writer supports";
        return false;
    }
    if (headers.symbol_table != 0) {
        why = "it is not stripped (it has a COFF symbol table)";
        return false;
    }
    if (headers.directories.size() <= pe_directory_base_relocation) {
        why = "it has too few data directories";
        return false;
    }
    size_t found = 0;
    for (size_t i = 0; i < headers.sections.size(); ++i) {
        if (headers.sections[i].name == LAUNCHER_DATA_SECTION) {
            plan.data_index = i;
            ++found;
        }
    }
    if (found != 1) {
        why = "it has " + std::to_string(found) + " launcher data sections (" LAUNCHER_DATA_SECTION "), not one";
        return false;
    }
    // What follows the launcher data section moves; only sections nothing addresses may.
    for (size_t i = plan.data_index + 1; i < headers.sections.size(); ++i) {
        const std::string& name = headers.sections[i].name;
        int& index = name == resource_section_name ? plan.resource_index : plan.relocation_index;
        if ((name != resource_section_name && name != relocation_section_name) || index != -1) {
            why = "its section '" + name + "' follows " LAUNCHER_DATA_SECTION " (only .rsrc and .reloc may)";
            return false;
        }
        index = static_cast<int>(i);
    }

    const pe_section& data = headers.sections[plan.data_index];
    std::vector<uint8_t> magic;
    if (data.raw_size < header_size || data.virtual_size < header_size ||
        data.virtual_address % headers.section_alignment != 0 ||
        !read_at(file, file_size, data.raw_pointer, LAUNCHER_DATA_MAGIC_SIZE, magic) ||
        std::memcmp(magic.data(), LAUNCHER_DATA_MAGIC, LAUNCHER_DATA_MAGIC_SIZE) != 0) {
        why = "its " LAUNCHER_DATA_SECTION " section is not a launcher data section of this layout";
        return false;
    }
    if (data.raw_pointer > max_image_head) {
        why = "it is far too large for a launcher image";
        return false;
    }
    // The image starts as a graphical program; a console launcher starts at the runtime's
    // console entry point instead, which must lie in the image's code.
    std::vector<uint8_t> entries;
    uint32_t gui_entry = 0;
    if (!read_at(file, file_size, uint64_t{data.raw_pointer} + LAUNCHER_DATA_GUI_ENTRY_OFFSET, 8, entries) ||
        !get_u32(entries, 0, gui_entry) || !get_u32(entries, 4, plan.console_entry) ||
        headers.subsystem != pe_subsystem_windows_gui || gui_entry != headers.entry_point) {
        why = "it is not a graphical program that starts at the entry point its " LAUNCHER_DATA_SECTION
              " section names";
        return false;
    }
    bool console_entry_in_code = false;
    for (size_t i = 0; i < plan.data_index; ++i) {
        const pe_section& section = headers.sections[i];
        console_entry_in_code |= (section.characteristics & pe_section_memory_execute) != 0 &&
                                 plan.console_entry >= section.virtual_address &&
                                 plan.console_entry - section.virtual_address < mapped_size(section);
    }
    if (!console_entry_in_code) {
        why = "the console entry point its " LAUNCHER_DATA_SECTION " section names is not in its code";
        return false;
    }
    // The sections the writer keeps must already lie as the loader requires: one after
    // another in memory from the end of the headers, raw data aligned and in file order.
    const uint32_t file_alignment = headers.file_alignment;
    uint64_t next_address = align_up(headers.size_of_headers, headers.section_alignment);
    uint64_t next_raw = headers.size_of_headers;
    uint64_t first_raw = 0;  // the lowest raw pointer, as the raw data is in file order
    for (size_t i = 0; i <= plan.data_index; ++i) {
        const pe_section& section = headers.sections[i];
        if (section.virtual_address != next_address || section.raw_pointer % file_alignment != 0 ||
            section.raw_size % file_alignment != 0 || (section.raw_size != 0 && section.raw_pointer < next_raw) ||
            headers.size_of_headers % file_alignment != 0) {
            why = "its section '" + section.name + "' does not lie where the loader requires";
            return false;
        }
        next_address = align_up(uint64_t{section.virtual_address} + mapped_size(section), headers.section_alignment);
        if (section.raw_size != 0) {
            first_raw = first_raw == 0 ? section.raw_pointer : first_raw;
            next_raw = uint64_t{section.raw_pointer} + section.raw_size;
        }
    }
    const uint32_t first_address = headers.sections[0].virtual_address;

    // Every data directory that reaches the launcher data section or beyond must be one
    // the writer rebuilds. The security directory holds a file offset, and a signature
    // would not survive the rewrite anyway, so it is dropped.
    for (size_t i = 0; i < headers.directories.size(); ++i) {
        const pe_directory& directory = headers.directories[i];
        if (i == pe_directory_security || directory.size == 0) {
            continue;
        }
        int index = i == pe_directory_resource ? plan.resource_index
                    : i == pe_directory_base_relocation ? plan.relocation_index
                                                          : -1;
        bool inside = false;
        if (index >= 0) {
            const pe_section& section = headers.sections[static_cast<size_t>(index)];
            inside = directory.rva >= section.virtual_address &&
                     uint64_t{directory.rva} + directory.size <= uint64_t{section.virtual_address} + section.virtual_size;
        }
        // Any other directory must stay inside one of the sections kept as they are.
        for (size_t k = 0; index < 0 && k < plan.data_index && !inside; ++k) {
            const pe_section& section = headers.sections[k];
            inside = directory.rva >= section.virtual_address &&
                     uint64_t{directory.rva} + directory.size <= uint64_t{section.virtual_address} + mapped_size(section);
        }
        if (!inside) {
            why = "its data directory " + std::to_string(i) + " (" + directory_name(i) +
                  ") does not lie inside a section the writer keeps or rebuilds";
            return false;
        }
    }

    // The relocations move as they are, so none may fix up a page that moves with them.
    if (plan.relocation_index >= 0) {
        const pe_section& relocations = headers.sections[static_cast<size_t>(plan.relocation_index)];
        const pe_directory& directory = headers.directories[pe_directory_base_relocation];
        uint64_t offset = 0;
        std::vector<uint8_t> blocks;
        if (directory.size != 0 &&
            (!file_offset_of_rva(headers, directory.rva, directory.size, offset) ||
             !read_at(file, file_size, offset, directory.size, blocks))) {
            why = "its base relocations lie outside its file";
            return false;
        }
        uint32_t page = 0;
        uint32_t block_size = 0;
        for (size_t at = 0; at < blocks.size(); at += block_size) {
            if (!get_u32(blocks, at, page) || !get_u32(blocks, at + 4, block_size) || block_size < 8 ||
                page >= data.virtual_address) {
                why = "its base relocations are damaged or fix up the sections that move";
                return false;
            }
        }
        if (relocations.virtual_size > relocations.raw_size) {
            why = "its .reloc section has less raw data than it maps";
            return false;
        }
    }

    // The section table grows by at most one entry; the headers may grow into free space
    // only, and must still end before the first section's data in the file and in memory.
    plan.section_count = static_cast<uint32_t>(plan.data_index) + 2 + (plan.relocation_index >= 0 ? 1 : 0);
    const uint64_t table_end = uint64_t{headers.section_table_offset} + plan.section_count * pe_section_header_size;
    const uint64_t old_table_end =
        uint64_t{headers.section_table_offset} + headers.sections.size() * pe_section_header_size;
    plan.size_of_headers = headers.size_of_headers;
    if (table_end > headers.size_of_headers) {
        plan.size_of_headers = static_cast<uint32_t>(align_up(table_end, headers.file_alignment));
    }
    std::vector<uint8_t> gap;
    bool gap_free = table_end <= old_table_end ||
                    (read_at(file, file_size, old_table_end, table_end - old_table_end, gap) &&
                     std::all_of(gap.begin(), gap.end(), [](uint8_t byte) { return byte == 0; }));
    if (!gap_free || plan.size_of_headers > first_raw || plan.size_of_headers > first_address) {
        why = "its headers have no room for another section header";
        return false;
    }
    return true;
}

bool fill_slots(const launcher_contents& contents, std::vector<uint8_t>& header, std::string& error) {
    const std::pair<text_slot, const std::string&> values[] = {{path_spec_slot, contents.path_spec},
                                                               {company_slot, contents.company},
                                                               {product_slot, contents.product},
                                                               {version_slot, contents.version},
                                                               {build_slot, contents.build}};
    for (const auto& [slot, value] : values) {
        std::u16string text;
        if (!utf16_of_utf8(value, text)) {
            error = std::string("the ") + slot.label + " is not valid UTF-8";
            return false;
        }
        if (text.find(u'\0') != std::u16string::npos) {
            error = std::string("the ") + slot.label + " holds a NUL character";
            return false;
        }
        // The launcher reads each value up to its NUL, which must fit in the slot too.
        if (text.size() >= slot.units) {
            error = std::string("the ") + slot.label + " is too long for the launcher: " +
                    std::to_string(text.size()) + " UTF-16 units, at most " + std::to_string(slot.units - 1);
            return false;
        }
        for (size_t i = 0; i < text.size(); ++i) {
            put_u16(header, slot.offset + 2 * i, text[i]);
        }
    }
    return true;
}

// The written file with its running checksum; every byte goes through write_bytes.
struct output_file {
    std::FILE* file = nullptr;
    pe_checksum checksum;
};

bool write_bytes(output_file& out, const uint8_t* bytes, size_t count) {
    add_to_checksum(out.checksum, bytes, count);
    return count == 0 || std::fwrite(bytes, 1, count, out.file) == count;
}

bool write_zeros(output_file& out, uint64_t count) {
    static const uint8_t zeros[4096] = {};
    while (count > 0) {
        size_t part = count < sizeof zeros ? static_cast<size_t>(count) : sizeof zeros;
        if (!write_bytes(out, zeros, part)) {
            return false;
        }
        count -= part;
    }
    return true;
}

// Writes `bytes` and pads them with zeros to `padded` bytes.
bool write_padded(output_file& out, const std::vector<uint8_t>& bytes, uint64_t padded) {
    return write_bytes(out, bytes.data(), bytes.size()) && write_zeros(out, padded - bytes.size());
}

// Copies exactly `size` bytes of the block, so that attached_data_size stays true.
bool write_block(output_file& out, const std::string& block_path, uint64_t size, std::string& error) {
    std::FILE* in = open_file(block_path, "rb");
    if (in == nullptr) {
        error = "cannot read " + quoted(block_path) + ": " + system_message(errno);
        return false;
    }
    std::vector<uint8_t> buffer(copy_chunk);
    uint64_t left = size;
    while (left > 0) {
        size_t want = left < buffer.size() ? static_cast<size_t>(left) : buffer.size();
        size_t got = std::fread(buffer.data(), 1, want, in);
        if (got != want) {
            error = std::ferror(in) ? "cannot read " + quoted(block_path) + ": " + system_message(errno)
                                    : quoted(block_path) + " became shorter while it was copied";
            (void)std::fclose(in);
            return false;
        }
        if (!write_bytes(out, buffer.data(), got)) {
            (void)std::fclose(in);
            return false;  // the caller reports the write error
        }
        left -= got;
    }
    (void)std::fclose(in);
    return true;
}

void put_section(std::vector<uint8_t>& head, uint32_t table, uint32_t index, const pe_section& section) {
    const size_t at = table + index * pe_section_header_size;
    std::fill(head.begin() + static_cast<std::ptrdiff_t>(at),
              head.begin() + static_cast<std::ptrdiff_t>(at + pe_section_header_size), 0);
    std::memcpy(head.data() + at, section.name.data(), section.name.size() < 8 ? section.name.size() : 8);
    put_u32(head, at + 8, section.virtual_size);
    put_u32(head, at + 12, section.virtual_address);
    put_u32(head, at + 16, section.raw_size);
    put_u32(head, at + 20, section.raw_pointer);
    put_u32(head, at + 36, section.characteristics);
}

bool write_image(std::FILE* image, uint64_t image_size, const std::string& image_path,
                 const launcher_contents& contents, output_file& out, std::string& error) {
    image_plan plan;
    std::string why;
    if (!plan_image(image, image_size, plan, why)) {
        error = quoted(image_path) + " is not a usable launcher image: " + why;
        return false;
    }
    const pe_headers& headers = plan.headers;
    std::error_code ec;
    const uint64_t block_size = std::filesystem::file_size(to_path(contents.block_path), ec);
    if (ec) {
        error = "cannot read " + quoted(contents.block_path) + ": " + ec.message();
        return false;
    }

    std::vector<uint8_t> data_header(header_size, 0);
    std::memcpy(data_header.data(), LAUNCHER_DATA_MAGIC, LAUNCHER_DATA_MAGIC_SIZE);
    put_u64(data_header, LAUNCHER_DATA_SIZE_OFFSET, block_size);
    put_u64(data_header, LAUNCHER_DATA_INDEX_SIZE_OFFSET, contents.index.size());
    put_u32(data_header, LAUNCHER_DATA_FLAGS_OFFSET, contents.flags);
    if (!fill_slots(contents, data_header, error)) {
        return false;
    }

    // The new tail: launcher data, resources, relocations, each at the next aligned RVA
    // and file offset. The attached data starts on a page in the file as in memory.
    const uint32_t file_alignment = headers.file_alignment;
    const uint32_t section_alignment = headers.section_alignment;
    const pe_section& old_data = headers.sections[plan.data_index];
    pe_section data = old_data;
    const uint64_t data_virtual = header_size + block_size + contents.index.size();
    const uint64_t data_raw = align_up(old_data.raw_pointer, page_size > file_alignment ? page_size : file_alignment);
    const uint64_t data_raw_size = align_up(data_virtual, file_alignment);
    const uint64_t resource_rva = align_up(data.virtual_address + data_virtual, section_alignment);
    // RVAs, sizes and file offsets are 32-bit: each one is checked before it is narrowed.
    const std::string too_large =
        "the attached data (" + std::to_string(block_size) + " bytes) is too large for a Windows image";
    if (resource_rva > max_rva || data_raw + data_raw_size > max_rva) {
        error = too_large;
        return false;
    }
    data.virtual_size = static_cast<uint32_t>(data_virtual);
    data.raw_pointer = static_cast<uint32_t>(data_raw);
    data.raw_size = static_cast<uint32_t>(data_raw_size);

    std::vector<uint8_t> resources;
    if (!build_resource_section(contents, static_cast<uint32_t>(resource_rva), resources, error)) {
        return false;
    }
    pe_section resource;
    resource.name = resource_section_name;
    resource.virtual_address = static_cast<uint32_t>(resource_rva);
    resource.virtual_size = static_cast<uint32_t>(resources.size());
    resource.raw_pointer = data.raw_pointer + data.raw_size;
    resource.raw_size = static_cast<uint32_t>(align_up(resources.size(), file_alignment));
    resource.characteristics = pe_section_contains_initialized_data | pe_section_memory_read;
    std::vector<pe_section> tail = {data, resource};
    uint64_t end_rva = uint64_t{resource.virtual_address} + resource.virtual_size;
    uint64_t end_raw = uint64_t{resource.raw_pointer} + align_up(resources.size(), file_alignment);

    std::vector<uint8_t> relocation_bytes;
    pe_directory relocation_directory;
    if (plan.relocation_index >= 0) {
        const pe_section& old = headers.sections[static_cast<size_t>(plan.relocation_index)];
        pe_section relocation = old;
        // The exact contents, without the old padding; VirtualSize never exceeds the raw data here.
        const uint32_t used = old.virtual_size != 0 ? old.virtual_size : old.raw_size;
        if (!read_at(image, image_size, old.raw_pointer, used, relocation_bytes)) {
            error = quoted(image_path) + " is not a usable launcher image: its .reloc section lies outside the file";
            return false;
        }
        relocation.virtual_address = static_cast<uint32_t>(align_up(end_rva, section_alignment));
        relocation.virtual_size = used;
        relocation.raw_pointer = static_cast<uint32_t>(end_raw);
        relocation.raw_size = static_cast<uint32_t>(align_up(used, file_alignment));
        if (align_up(end_rva, section_alignment) + used > max_rva || end_raw + relocation.raw_size > max_rva) {
            error = too_large;
            return false;
        }
        const pe_directory& old_directory = headers.directories[pe_directory_base_relocation];
        if (old_directory.size != 0) {
            relocation_directory.rva = relocation.virtual_address + (old_directory.rva - old.virtual_address);
            relocation_directory.size = old_directory.size;
        }
        end_rva = uint64_t{relocation.virtual_address} + relocation.virtual_size;
        end_raw = uint64_t{relocation.raw_pointer} + relocation.raw_size;
        tail.push_back(relocation);
    }
    const uint64_t size_of_image = align_up(end_rva, section_alignment);
    if (size_of_image > max_rva || end_raw > max_rva) {
        error = too_large;
        return false;
    }

    // The headers and every section before the launcher data section, fixed up in place.
    std::vector<uint8_t> head;
    if (!read_at(image, image_size, 0, old_data.raw_pointer, head)) {
        error = "cannot read " + quoted(image_path);
        return false;
    }
    for (size_t i = plan.data_index; i < headers.sections.size(); ++i) {
        put_section(head, headers.section_table_offset, static_cast<uint32_t>(i), pe_section{});
    }
    uint64_t initialized_data = 0;
    for (size_t i = 0; i < plan.data_index + tail.size(); ++i) {
        const pe_section& section = i < plan.data_index ? headers.sections[i] : tail[i - plan.data_index];
        put_section(head, headers.section_table_offset, static_cast<uint32_t>(i), section);
        if ((section.characteristics & pe_section_contains_initialized_data) != 0) {
            initialized_data += section.raw_size;
        }
    }
    const uint32_t optional = headers.optional_offset;
    put_u16(head, headers.coff_offset + 2, static_cast<uint16_t>(plan.section_count));
    put_u32(head, optional + pe_optional_size_of_initialized_data,
            static_cast<uint32_t>(initialized_data > max_rva ? max_rva : initialized_data));
    put_u32(head, optional + pe_optional_size_of_image, static_cast<uint32_t>(size_of_image));
    put_u32(head, optional + pe_optional_size_of_headers, plan.size_of_headers);
    put_u32(head, optional + pe_optional_checksum, 0);  // counted as zero, patched at the end
    if (contents.subsystem == launcher_subsystem::console) {
        put_u32(head, optional + pe_optional_entry_point, plan.console_entry);
        put_u16(head, optional + pe_optional_subsystem, pe_subsystem_windows_console);
    }
    const std::pair<size_t, pe_directory> directories[] = {
        {pe_directory_resource, pe_directory{resource.virtual_address, resource.virtual_size}},
        {pe_directory_base_relocation, relocation_directory},
        {pe_directory_security, pe_directory{}},
    };
    for (const auto& [index, value] : directories) {
        put_u32(head, headers.directory_offset + index * 8, value.rva);
        put_u32(head, headers.directory_offset + index * 8 + 4, value.size);
    }

    if (!write_bytes(out, head.data(), head.size()) || !write_zeros(out, data_raw - head.size()) ||
        !write_bytes(out, data_header.data(), data_header.size()) ||
        !write_block(out, contents.block_path, block_size, error) ||
        !write_bytes(out, reinterpret_cast<const uint8_t*>(contents.index.data()), contents.index.size()) ||
        !write_zeros(out, data_raw_size - data_virtual) || !write_padded(out, resources, resource.raw_size) ||
        (plan.relocation_index >= 0 && !write_padded(out, relocation_bytes, tail.back().raw_size))) {
        return false;
    }
    // The checksum field is still zero on disk, as the sum counted it.
    std::vector<uint8_t> checksum(4);
    put_u32(checksum, 0, finish_checksum(out.checksum));
    return seek_file(out.file, optional + pe_optional_checksum) &&
           std::fwrite(checksum.data(), 1, checksum.size(), out.file) == checksum.size();
}

}  // namespace

bool write_launcher_image(const std::string& image_path, const launcher_contents& contents,
                          const std::string& output_path, std::string& error) {
    error.clear();
    std::error_code ec;
    const uint64_t image_size = std::filesystem::file_size(to_path(image_path), ec);
    std::FILE* image = ec ? nullptr : open_file(image_path, "rb");
    if (image == nullptr) {
        error = "cannot read " + quoted(image_path) + ": " + (ec ? ec.message() : system_message(errno));
        return false;
    }
    output_file out;
    out.file = open_file(output_path, "wb");
    if (out.file == nullptr) {
        error = "cannot write " + quoted(output_path) + ": " + system_message(errno);
        (void)std::fclose(image);
        return false;
    }
    bool ok = write_image(image, image_size, image_path, contents, out, error);
    int write_errno = errno;
    (void)std::fclose(image);
    if (std::fclose(out.file) != 0 && ok) {
        ok = false;
        write_errno = errno;
    }
    if (!ok && error.empty()) {
        error = "cannot write " + quoted(output_path) + ": " + system_message(write_errno);
    }
    return ok;
}

bool read_launcher_info(const std::string& path, launcher_info& info, std::string& error) {
    info = launcher_info{};
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(to_path(path), ec);
    std::FILE* file = ec ? nullptr : open_file(path, "rb");
    if (file == nullptr) {
        error = "cannot read " + quoted(path) + ": " + (ec ? ec.message() : system_message(errno));
        return false;
    }
    const std::string not_launcher = quoted(path) + " is not a launcher written by paxolt ";
    pe_headers headers;
    std::string why;
    std::vector<uint8_t> header;
    const pe_section* data = nullptr;
    if (read_pe_headers(file, size, headers, why)) {
        for (const pe_section& section : headers.sections) {
            if (section.name == LAUNCHER_DATA_SECTION) {
                data = &section;
                break;
            }
        }
        if (data == nullptr) {
            why = "has no launcher data section";
        } else if (data->raw_size < header_size || !read_at(file, size, data->raw_pointer, header_size, header)) {
            why = "ends inside its launcher data section";
        } else if (std::memcmp(header.data(), LAUNCHER_DATA_MAGIC, LAUNCHER_DATA_MAGIC_SIZE) != 0) {
            why = "has a launcher data section of another layout";
        }
    }
    (void)std::fclose(file);
    if (!why.empty()) {
        error = not_launcher + "(it " + why + ")";
        return false;
    }
    info.subsystem = headers.subsystem == pe_subsystem_windows_console ? launcher_subsystem::console
                                                                       : launcher_subsystem::gui;
    (void)get_u64(header, LAUNCHER_DATA_SIZE_OFFSET, info.attached_data_size);
    (void)get_u64(header, LAUNCHER_DATA_INDEX_SIZE_OFFSET, info.attached_index_size);
    (void)get_u32(header, LAUNCHER_DATA_FLAGS_OFFSET, info.flags);
    info.attached_data_offset = uint64_t{data->raw_pointer} + header_size;
    // The launcher reads the attached data from memory, so the mapped section must hold it.
    const uint64_t mapped = data->virtual_size < data->raw_size ? data->virtual_size : data->raw_size;
    if (mapped < header_size || info.attached_data_size > mapped - header_size || info.attached_data_offset > size ||
        info.attached_data_size > size - info.attached_data_offset) {
        error = not_launcher + "(its attached data runs past its section or its file)";
        return false;
    }
    info.attached_room = mapped - header_size;
    const std::pair<text_slot, std::string&> values[] = {{path_spec_slot, info.path_spec},
                                                         {company_slot, info.company},
                                                         {product_slot, info.product},
                                                         {version_slot, info.version},
                                                         {build_slot, info.build}};
    for (const auto& [slot, value] : values) {
        std::u16string text;
        uint16_t unit = 0;
        for (uint32_t i = 0; i < slot.units && get_u16(header, slot.offset + 2 * i, unit) && unit != 0; ++i) {
            text += static_cast<char16_t>(unit);
        }
        if (text.size() >= slot.units) {
            error = not_launcher + "(its " + slot.label + " has no NUL)";
            return false;
        }
        value = utf8_of_utf16(text);
    }
    return true;
}
