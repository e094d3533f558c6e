// Writing a launcher from the launcher image, and reading one back. The output keeps the
// image's headers and every section before the launcher data section byte for byte, at
// the same file offsets and RVAs, because the code reaches that section's fields through
// fixed RVAs. Only what follows it moves: the launcher data section grows to hold the
// attached data, then come a fresh resource section and the image's base relocations.
#include "paxolt/image/launcher_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "shared/launcher_data.h"
#include "paxolt/pe/pe_checksum.h"
#include "paxolt/pe/pe_image.h"
#include "paxolt/pe/resource_writer.h"
#include "paxolt/host/platform.h"
#include "paxolt/host/text_encoding.h"

namespace {

constexpr uint64_t page_size = 0x1000;
// The launcher data section's fixed part, before the attached data.
constexpr uint64_t data_header_size = LAUNCHER_DATA_ATTACHED_OFFSET;
// Large enough that a 100 MB block takes a few dozen reads and writes.
constexpr size_t copy_chunk = 4 << 20;
// The image is the launcher's code, some 250 KB; anything near this is not one.
constexpr uint64_t max_image_head = 64ull << 20;
constexpr uint64_t max_rva = 0xFFFFFFFF;
// The smallest file alignment the loader takes in an image with 4 KB pages.
constexpr uint32_t min_file_alignment = 0x200;

const char resource_section_name[] = ".rsrc";
const char relocation_section_name[] = ".reloc";

bool is_power_of_two(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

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

// ---- Checking the template ------------------------------------------------------------
// Each check refuses with `why`, a phrase to follow "is not a usable launcher image: ".

// The template as the checks found it: where it keeps what the writer replaces or moves.
struct template_image {
    pe_headers headers;
    size_t data_index = 0;                  // the launcher data section
    int relocation_index = -1;              // the template's .reloc, if it has one
    int resource_index = -1;                // the template's .rsrc, dropped
    uint32_t console_entry = 0;             // the C runtime's console entry point, an RVA
    std::vector<uint8_t> relocation_bytes;  // the .reloc section's contents, without its padding
};

const pe_section& launcher_data_section(const template_image& image) {
    return image.headers.sections[image.data_index];
}

// The written section table: the sections kept as they are, then launcher data, resources
// and the relocations when there are any.
uint32_t written_section_count(const template_image& image) {
    return static_cast<uint32_t>(image.data_index) + 2 + (image.relocation_index >= 0 ? 1 : 0);
}

uint64_t written_section_table_end(const template_image& image) {
    return uint64_t{image.headers.section_table_offset} +
           uint64_t{written_section_count(image)} * pe_section_header_size;
}

// The headers grow, to the next file alignment, only when the written section table needs it.
uint64_t written_headers_size(const template_image& image) {
    const pe_headers& headers = image.headers;
    const uint64_t table_end = written_section_table_end(image);
    return table_end > headers.size_of_headers ? align_up(table_end, headers.file_alignment) : headers.size_of_headers;
}

bool read_template_headers(std::FILE* file, uint64_t file_size, template_image& image, std::string& why) {
    if (!read_pe_headers(file, file_size, image.headers, why)) {
        why = "it " + why;
        return false;
    }
    return true;
}

bool check_alignments(const template_image& image, std::string& why) {
    const pe_headers& headers = image.headers;
    if (!is_power_of_two(headers.section_alignment) || headers.section_alignment < page_size ||
        !is_power_of_two(headers.file_alignment) || headers.file_alignment < min_file_alignment ||
        headers.file_alignment > headers.section_alignment) {
        why = "its section or file alignment is not one the writer supports";
        return false;
    }
    return true;
}

bool check_stripped(const template_image& image, std::string& why) {
    if (image.headers.symbol_table != 0) {
        why = "it is not stripped (it has a COFF symbol table)";
        return false;
    }
    return true;
}

bool check_directory_count(const template_image& image, std::string& why) {
    if (image.headers.directories.size() <= pe_directory_base_relocation) {
        why = "it has too few data directories";
        return false;
    }
    return true;
}

bool find_launcher_data_section(template_image& image, std::string& why) {
    size_t found = 0;
    for (size_t i = 0; i < image.headers.sections.size(); ++i) {
        if (image.headers.sections[i].name == LAUNCHER_DATA_SECTION) {
            image.data_index = i;
            ++found;
        }
    }
    if (found != 1) {
        why = "it has " + std::to_string(found) + " launcher data sections (" LAUNCHER_DATA_SECTION "), not one";
        return false;
    }
    return true;
}

// What follows the launcher data section moves; only sections nothing addresses may.
bool find_moving_sections(template_image& image, std::string& why) {
    for (size_t i = image.data_index + 1; i < image.headers.sections.size(); ++i) {
        const std::string& name = image.headers.sections[i].name;
        int& index = name == resource_section_name ? image.resource_index : image.relocation_index;
        if ((name != resource_section_name && name != relocation_section_name) || index != -1) {
            why = "its section '" + name + "' follows " LAUNCHER_DATA_SECTION " (only .rsrc and .reloc may)";
            return false;
        }
        index = static_cast<int>(i);
    }
    return true;
}

bool check_launcher_data_layout(std::FILE* file, uint64_t file_size, const template_image& image, std::string& why) {
    const pe_section& data = launcher_data_section(image);
    std::vector<uint8_t> magic;
    if (data.raw_size < data_header_size || data.virtual_size < data_header_size ||
        data.virtual_address % image.headers.section_alignment != 0 ||
        !read_at(file, file_size, data.raw_pointer, LAUNCHER_DATA_MAGIC_SIZE, magic) ||
        std::memcmp(magic.data(), LAUNCHER_DATA_MAGIC, LAUNCHER_DATA_MAGIC_SIZE) != 0) {
        why = "its " LAUNCHER_DATA_SECTION " section is not a launcher data section of this layout";
        return false;
    }
    return true;
}

bool check_image_head_size(const template_image& image, std::string& why) {
    if (launcher_data_section(image).raw_pointer > max_image_head) {
        why = "it is far too large for a launcher image";
        return false;
    }
    return true;
}

// The image starts as a graphical program; a console launcher starts at the runtime's
// console entry point instead, which must lie in the image's code.
bool read_entry_points(std::FILE* file, uint64_t file_size, template_image& image, std::string& why) {
    const pe_headers& headers = image.headers;
    constexpr uint32_t entries_size =
        LAUNCHER_DATA_CONSOLE_ENTRY_OFFSET + sizeof(uint32_t) - LAUNCHER_DATA_GUI_ENTRY_OFFSET;
    std::vector<uint8_t> entries;
    uint32_t gui_entry = 0;
    if (!read_at(file, file_size, uint64_t{launcher_data_section(image).raw_pointer} + LAUNCHER_DATA_GUI_ENTRY_OFFSET,
                 entries_size, entries) ||
        !get_u32(entries, 0, gui_entry) ||
        !get_u32(entries, LAUNCHER_DATA_CONSOLE_ENTRY_OFFSET - LAUNCHER_DATA_GUI_ENTRY_OFFSET, image.console_entry) ||
        headers.subsystem != pe_subsystem_windows_gui || gui_entry != headers.entry_point) {
        why = "it is not a graphical program that starts at the entry point its " LAUNCHER_DATA_SECTION
              " section names";
        return false;
    }
    return true;
}

bool check_console_entry_in_code(const template_image& image, std::string& why) {
    for (size_t i = 0; i < image.data_index; ++i) {
        const pe_section& section = image.headers.sections[i];
        if ((section.characteristics & pe_section_memory_execute) != 0 &&
            pe_section_spans(section, image.console_entry, 1)) {
            return true;
        }
    }
    why = "the console entry point its " LAUNCHER_DATA_SECTION " section names is not in its code";
    return false;
}

// The sections the writer keeps must already lie as the loader requires: one after another
// in memory from the end of the headers, raw data aligned and in file order.
bool check_kept_sections_in_place(const template_image& image, std::string& why) {
    const pe_headers& headers = image.headers;
    const uint32_t file_alignment = headers.file_alignment;
    uint64_t next_address = align_up(headers.size_of_headers, headers.section_alignment);
    uint64_t next_raw = headers.size_of_headers;
    for (size_t i = 0; i <= image.data_index; ++i) {
        const pe_section& section = headers.sections[i];
        if (section.virtual_address != next_address || section.raw_pointer % file_alignment != 0 ||
            section.raw_size % file_alignment != 0 || (section.raw_size != 0 && section.raw_pointer < next_raw) ||
            headers.size_of_headers % file_alignment != 0) {
            why = "its section '" + section.name + "' does not lie where the loader requires";
            return false;
        }
        next_address = align_up(uint64_t{section.virtual_address} + pe_mapped_size(section), headers.section_alignment);
        if (section.raw_size != 0) {
            next_raw = uint64_t{section.raw_pointer} + section.raw_size;
        }
    }
    return true;
}

// Every data directory that reaches the launcher data section or beyond must be one the
// writer rebuilds. The security directory holds a file offset, and a signature would not
// survive the rewrite anyway, so it is dropped.
bool check_directories_in_place(const template_image& image, std::string& why) {
    const pe_headers& headers = image.headers;
    for (size_t i = 0; i < headers.directories.size(); ++i) {
        const pe_directory& directory = headers.directories[i];
        if (i == pe_directory_security || directory.size == 0) {
            continue;
        }
        const int rebuilt = i == pe_directory_resource           ? image.resource_index
                            : i == pe_directory_base_relocation ? image.relocation_index
                                                                : -1;
        bool inside = rebuilt >= 0 &&
                      pe_section_spans(headers.sections[static_cast<size_t>(rebuilt)], directory.rva, directory.size);
        // Any other directory must stay inside one of the sections kept as they are.
        for (size_t k = 0; rebuilt < 0 && k < image.data_index && !inside; ++k) {
            inside = pe_section_spans(headers.sections[k], directory.rva, directory.size);
        }
        if (!inside) {
            why = "its data directory " + std::to_string(i) + " (" + directory_name(i) +
                  ") does not lie inside a section the writer keeps or rebuilds";
            return false;
        }
    }
    return true;
}

// The relocations move as they are, so none may fix up a page that moves with them.
bool check_relocations(std::FILE* file, uint64_t file_size, const template_image& image, std::string& why) {
    if (image.relocation_index < 0) {
        return true;
    }
    const pe_headers& headers = image.headers;
    const pe_section& relocations = headers.sections[static_cast<size_t>(image.relocation_index)];
    const pe_directory& directory = headers.directories[pe_directory_base_relocation];
    uint64_t offset = 0;
    std::vector<uint8_t> blocks;
    if (directory.size != 0 && (!file_offset_of_rva(headers, directory.rva, directory.size, offset) ||
                                !read_at(file, file_size, offset, directory.size, blocks))) {
        why = "its base relocations lie outside its file";
        return false;
    }
    uint32_t page = 0;
    uint32_t block_size = 0;
    for (size_t at = 0; at < blocks.size(); at += block_size) {
        if (!get_u32(blocks, at + pe_relocation_block_page, page) ||
            !get_u32(blocks, at + pe_relocation_block_size, block_size) ||
            block_size < pe_relocation_block_header_size ||
            page >= launcher_data_section(image).virtual_address) {
            why = "its base relocations are damaged or fix up the sections that move";
            return false;
        }
    }
    if (relocations.virtual_size > relocations.raw_size) {
        why = "its .reloc section has less raw data than it maps";
        return false;
    }
    return true;
}

// The section table grows by at most one entry; the headers may grow into free space only,
// and must still end before the first section's data in the file and in memory.
bool check_header_room(std::FILE* file, uint64_t file_size, const template_image& image, std::string& why) {
    const pe_headers& headers = image.headers;
    const uint64_t table_end = written_section_table_end(image);
    const uint64_t old_table_end =
        uint64_t{headers.section_table_offset} + headers.sections.size() * pe_section_header_size;
    uint64_t first_raw = 0;  // the kept raw data is in file order, so its first part is the lowest
    for (size_t i = 0; i <= image.data_index && first_raw == 0; ++i) {
        first_raw = headers.sections[i].raw_size != 0 ? headers.sections[i].raw_pointer : 0;
    }
    std::vector<uint8_t> gap;
    const bool gap_free = table_end <= old_table_end ||
                          (read_at(file, file_size, old_table_end, table_end - old_table_end, gap) &&
                           std::all_of(gap.begin(), gap.end(), [](uint8_t byte) { return byte == 0; }));
    const uint64_t headers_size = written_headers_size(image);
    if (!gap_free || headers_size > first_raw || headers_size > headers.sections[0].virtual_address) {
        why = "its headers have no room for another section header";
        return false;
    }
    return true;
}

// The .reloc section's exact contents, without the old padding: the check of the relocations
// found its mapped size within its raw data.
bool read_relocation_section(std::FILE* file, uint64_t file_size, template_image& image, std::string& why) {
    if (image.relocation_index < 0) {
        return true;
    }
    const pe_section& relocations = image.headers.sections[static_cast<size_t>(image.relocation_index)];
    if (!read_at(file, file_size, relocations.raw_pointer, pe_mapped_size(relocations), image.relocation_bytes)) {
        why = "its .reloc section lies outside the file";
        return false;
    }
    return true;
}

// Checks, in this order, that the template is a launcher image whose tail the writer can
// rebuild, and reads what the writer takes from it besides its headers and kept sections.
bool check_template(std::FILE* file, uint64_t file_size, template_image& image, std::string& why) {
    return read_template_headers(file, file_size, image, why) && check_alignments(image, why) &&
           check_stripped(image, why) && check_directory_count(image, why) && find_launcher_data_section(image, why) &&
           find_moving_sections(image, why) && check_launcher_data_layout(file, file_size, image, why) &&
           check_image_head_size(image, why) && read_entry_points(file, file_size, image, why) &&
           check_console_entry_in_code(image, why) && check_kept_sections_in_place(image, why) &&
           check_directories_in_place(image, why) && check_relocations(file, file_size, image, why) &&
           check_header_room(file, file_size, image, why) && read_relocation_section(file, file_size, image, why);
}

// ---- Planning the written launcher -----------------------------------------------------
// No byte is read or written here: the layout is a value worked out from the template's
// headers and the sizes of what goes in.

// The end of the sections placed so far, in memory and in the file.
struct layout_end {
    uint64_t rva = 0;
    uint64_t raw = 0;
};

// Where every part of the written launcher goes.
struct launcher_layout {
    uint32_t section_alignment = 0;
    uint32_t file_alignment = 0;
    std::vector<pe_section> sections;  // the written section table
    size_t data_index = 0;             // the launcher data section among them
    uint64_t data_size = 0;            // its bytes: the fixed part, the block, the index
    layout_end end;                    // of the sections placed so far
    pe_directory resource_directory;
    pe_directory relocation_directory;  // empty when the template has none
    uint32_t size_of_headers = 0;
    uint32_t size_of_image = 0;
    uint32_t initialized_data = 0;
};

uint64_t next_section_address(const launcher_layout& layout) {
    return align_up(layout.end.rva, layout.section_alignment);
}

// Places `section` at the next aligned RVA and at the end of the file's raw data so far,
// `size` bytes padded to the file alignment. RVAs, sizes and file offsets are 32-bit, so
// everything is worked out in 64 bits and refused before it is narrowed.
bool place_section(uint64_t size, launcher_layout& layout, pe_section& section) {
    const uint64_t address = next_section_address(layout);
    const uint64_t raw_size = align_up(size, layout.file_alignment);
    const layout_end end{address + size, layout.end.raw + raw_size};
    if (align_up(end.rva, layout.section_alignment) > max_rva || end.raw > max_rva) {
        return false;
    }
    section.virtual_address = static_cast<uint32_t>(address);
    section.virtual_size = static_cast<uint32_t>(size);
    section.raw_pointer = static_cast<uint32_t>(layout.end.raw);
    section.raw_size = static_cast<uint32_t>(raw_size);
    layout.end = end;
    layout.sections.push_back(section);
    return true;
}

// The kept sections as they are, then the launcher data section grown to `data_size`, at
// its own RVA; its attached data starts on a page in the file as in memory.
bool plan_launcher_data(const template_image& image, uint64_t data_size, launcher_layout& layout) {
    const pe_headers& headers = image.headers;
    layout.section_alignment = headers.section_alignment;
    layout.file_alignment = headers.file_alignment;
    layout.sections.assign(headers.sections.begin(),
                           headers.sections.begin() + static_cast<std::ptrdiff_t>(image.data_index));
    layout.data_index = image.data_index;
    layout.data_size = data_size;
    pe_section data = launcher_data_section(image);
    layout.end = layout_end{data.virtual_address,
                            align_up(data.raw_pointer, std::max<uint64_t>(page_size, headers.file_alignment))};
    return place_section(data_size, layout, data);
}

// The fresh resource section and the template's relocations behind the launcher data, and
// the header fields that follow from the whole table.
bool plan_rebuilt_sections(const template_image& image, uint64_t resource_size, launcher_layout& layout) {
    const pe_headers& headers = image.headers;
    pe_section resource;
    resource.name = resource_section_name;
    resource.characteristics = pe_section_contains_initialized_data | pe_section_memory_read;
    if (!place_section(resource_size, layout, resource)) {
        return false;
    }
    layout.resource_directory = pe_directory{resource.virtual_address, resource.virtual_size};
    if (image.relocation_index >= 0) {
        const pe_section& old = headers.sections[static_cast<size_t>(image.relocation_index)];
        pe_section relocation = old;
        if (!place_section(image.relocation_bytes.size(), layout, relocation)) {
            return false;
        }
        const pe_directory& old_directory = headers.directories[pe_directory_base_relocation];
        if (old_directory.size != 0) {
            layout.relocation_directory.rva = relocation.virtual_address + (old_directory.rva - old.virtual_address);
            layout.relocation_directory.size = old_directory.size;
        }
    }
    // place_section kept both within 32 bits, and check_header_room the headers.
    layout.size_of_image = static_cast<uint32_t>(next_section_address(layout));
    layout.size_of_headers = static_cast<uint32_t>(written_headers_size(image));
    uint64_t initialized_data = 0;
    for (const pe_section& section : layout.sections) {
        if ((section.characteristics & pe_section_contains_initialized_data) != 0) {
            initialized_data += section.raw_size;
        }
    }
    layout.initialized_data = static_cast<uint32_t>(std::min(initialized_data, max_rva));
    return true;
}

// ---- Writing it ------------------------------------------------------------------------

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

// The fixed arguments, then the environment entries, each as its kind unit, its text and a
// NUL; the zeros after them end the list.
bool fill_run_settings(const launcher_contents& contents, std::vector<uint8_t>& header, std::string& error) {
    std::u16string units;
    const std::pair<char16_t, const std::vector<std::string>&> lists[] = {
        {LAUNCHER_RUN_ARGUMENT, contents.arguments}, {LAUNCHER_RUN_ENVIRONMENT, contents.environment}};
    for (const auto& [kind, list] : lists) {
        for (const std::string& value : list) {
            std::u16string text;
            if (!utf16_of_utf8(value, text) || text.find(u'\0') != std::u16string::npos) {
                error = "the fixed argument or variable '" + value + "' is not valid UTF-8 without NUL";
                return false;
            }
            units += kind;
            units += text;
            units += u'\0';
        }
    }
    if (units.size() >= LAUNCHER_DATA_RUN_SETTINGS_UNITS) {
        error = "the fixed arguments and environment are too long for the launcher: " +
                std::to_string(units.size()) + " UTF-16 units, at most " +
                std::to_string(LAUNCHER_DATA_RUN_SETTINGS_UNITS - 1);
        return false;
    }
    for (size_t i = 0; i < units.size(); ++i) {
        put_u16(header, LAUNCHER_DATA_RUN_SETTINGS_OFFSET + 2 * i, units[i]);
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
        error = "cannot read " + in_quotes(block_path) + ": " + system_message(errno);
        return false;
    }
    std::vector<uint8_t> buffer(copy_chunk);
    uint64_t left = size;
    while (left > 0) {
        size_t want = left < buffer.size() ? static_cast<size_t>(left) : buffer.size();
        size_t got = std::fread(buffer.data(), 1, want, in);
        if (got != want) {
            error = std::ferror(in) ? "cannot read " + in_quotes(block_path) + ": " + system_message(errno)
                                    : in_quotes(block_path) + " became shorter while it was copied";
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

// The launcher data section's fixed part: the magic, the sizes, the flags and the values.
bool encode_launcher_data_header(const launcher_contents& contents, uint64_t block_size,
                                 std::vector<uint8_t>& header, std::string& error) {
    header.assign(data_header_size, 0);
    std::memcpy(header.data(), LAUNCHER_DATA_MAGIC, LAUNCHER_DATA_MAGIC_SIZE);
    put_u64(header, LAUNCHER_DATA_SIZE_OFFSET, block_size);
    put_u64(header, LAUNCHER_DATA_INDEX_SIZE_OFFSET, contents.index.size());
    put_u32(header, LAUNCHER_DATA_FLAGS_OFFSET, contents.flags);
    return fill_slots(contents, header, error) && fill_run_settings(contents, header, error);
}

// The template's headers and every section before the launcher data section, with the
// section table and the fields that follow from the layout rewritten.
void patch_headers(const template_image& image, const launcher_layout& layout, launcher_subsystem subsystem,
                   std::vector<uint8_t>& head) {
    const pe_headers& headers = image.headers;
    const auto section_header_at = [&headers](size_t index) {
        return headers.section_table_offset + index * pe_section_header_size;
    };
    for (size_t i = image.data_index; i < headers.sections.size(); ++i) {
        encode_section_header(pe_section{}, head, section_header_at(i));
    }
    for (size_t i = 0; i < layout.sections.size(); ++i) {
        encode_section_header(layout.sections[i], head, section_header_at(i));
    }
    const uint32_t optional = headers.optional_offset;
    put_u16(head, headers.coff_offset + pe_coff_number_of_sections, static_cast<uint16_t>(layout.sections.size()));
    put_u32(head, optional + pe_optional_size_of_initialized_data, layout.initialized_data);
    put_u32(head, optional + pe_optional_size_of_image, layout.size_of_image);
    put_u32(head, optional + pe_optional_size_of_headers, layout.size_of_headers);
    put_u32(head, optional + pe_optional_checksum, 0);  // counted as zero, patched at the end
    if (subsystem == launcher_subsystem::console) {
        put_u32(head, optional + pe_optional_entry_point, image.console_entry);
        put_u16(head, optional + pe_optional_subsystem, pe_subsystem_windows_console);
    }
    encode_directory(layout.resource_directory, head, headers.directory_offset, pe_directory_resource);
    encode_directory(layout.relocation_directory, head, headers.directory_offset, pe_directory_base_relocation);
    encode_directory(pe_directory{}, head, headers.directory_offset, pe_directory_security);
}

bool write_headers(std::FILE* image_file, uint64_t image_size, const std::string& image_path,
                   const template_image& image, const launcher_layout& layout, launcher_subsystem subsystem,
                   output_file& out, std::string& error) {
    std::vector<uint8_t> head;
    if (!read_at(image_file, image_size, 0, launcher_data_section(image).raw_pointer, head)) {
        error = "cannot read " + in_quotes(image_path);
        return false;
    }
    patch_headers(image, layout, subsystem, head);
    return write_bytes(out, head.data(), head.size());
}

// Everything after the kept sections, in file order, the block streamed.
bool write_sections(const launcher_layout& layout, const std::vector<uint8_t>& data_header,
                    const launcher_contents& contents, uint64_t block_size, const std::vector<uint8_t>& resources,
                    const std::vector<uint8_t>& relocations, output_file& out, std::string& error) {
    const pe_section& data = layout.sections[layout.data_index];
    const pe_section& resource = layout.sections[layout.data_index + 1];
    const bool has_relocations = layout.sections.size() > layout.data_index + 2;
    // The checksum has counted every byte written so far: the headers and the kept sections.
    return write_zeros(out, data.raw_pointer - out.checksum.length) &&
           write_bytes(out, data_header.data(), data_header.size()) &&
           write_block(out, contents.block_path, block_size, error) &&
           write_bytes(out, reinterpret_cast<const uint8_t*>(contents.index.data()), contents.index.size()) &&
           write_zeros(out, data.raw_size - layout.data_size) && write_padded(out, resources, resource.raw_size) &&
           (!has_relocations || write_padded(out, relocations, layout.sections.back().raw_size));
}

// The checksum field is still zero on disk, as the sum counted it.
bool write_checksum(const template_image& image, output_file& out) {
    std::vector<uint8_t> checksum(sizeof(uint32_t));
    put_u32(checksum, 0, finish_checksum(out.checksum));
    return seek_file(out.file, image.headers.optional_offset + pe_optional_checksum) &&
           std::fwrite(checksum.data(), 1, checksum.size(), out.file) == checksum.size();
}

bool write_image(std::FILE* image_file, uint64_t image_size, const std::string& image_path,
                 const launcher_contents& contents, output_file& out, std::string& error) {
    template_image image;
    std::string why;
    if (!check_template(image_file, image_size, image, why)) {
        error = in_quotes(image_path) + " is not a usable launcher image: " + why;
        return false;
    }
    std::error_code ec;
    const uint64_t block_size = std::filesystem::file_size(system_path(contents.block_path), ec);
    if (ec) {
        error = "cannot read " + in_quotes(contents.block_path) + ": " + ec.message();
        return false;
    }
    std::vector<uint8_t> data_header;
    if (!encode_launcher_data_header(contents, block_size, data_header, error)) {
        return false;
    }
    launcher_layout layout;
    std::vector<uint8_t> resources;
    const std::string too_large =
        "the attached data (" + std::to_string(block_size) + " bytes) is too large for a Windows image";
    if (!plan_launcher_data(image, data_header_size + block_size + contents.index.size(), layout)) {
        error = too_large;
        return false;
    }
    if (!build_resource_section(contents, static_cast<uint32_t>(next_section_address(layout)), resources, error)) {
        return false;
    }
    if (!plan_rebuilt_sections(image, resources.size(), layout)) {
        error = too_large;
        return false;
    }
    return write_headers(image_file, image_size, image_path, image, layout, contents.subsystem, out, error) &&
           write_sections(layout, data_header, contents, block_size, resources, image.relocation_bytes, out, error) &&
           write_checksum(image, out);
}

}  // namespace

bool write_launcher_image(const std::string& image_path, const launcher_contents& contents,
                          const std::string& output_path, std::string& error) {
    error.clear();
    std::error_code ec;
    const uint64_t image_size = std::filesystem::file_size(system_path(image_path), ec);
    std::FILE* image = ec ? nullptr : open_file(image_path, "rb");
    if (image == nullptr) {
        error = "cannot read " + in_quotes(image_path) + ": " + (ec ? ec.message() : system_message(errno));
        return false;
    }
    output_file out;
    out.file = open_file(output_path, "wb");
    if (out.file == nullptr) {
        error = "cannot write " + in_quotes(output_path) + ": " + system_message(errno);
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
        error = "cannot write " + in_quotes(output_path) + ": " + system_message(write_errno);
    }
    return ok;
}

// The run settings as the launcher walks them: entries until a kind unit of 0, the slot's
// last unit always that 0.
static bool read_run_settings(const std::vector<uint8_t>& header, const std::string& not_launcher_prefix,
                              launcher_info& info, std::string& error) {
    const uint32_t end = LAUNCHER_DATA_RUN_SETTINGS_UNITS - 1;
    uint16_t last = 0;
    (void)get_u16(header, LAUNCHER_DATA_RUN_SETTINGS_OFFSET + 2 * end, last);
    if (last != 0) {
        error = not_launcher_prefix + "(its run settings do not end)";
        return false;
    }
    uint32_t at = 0;
    uint16_t kind = 0;
    while (at < end && get_u16(header, LAUNCHER_DATA_RUN_SETTINGS_OFFSET + 2 * at, kind) && kind != 0) {
        std::u16string text;
        uint16_t unit = 0;
        for (++at; at < end && get_u16(header, LAUNCHER_DATA_RUN_SETTINGS_OFFSET + 2 * at, unit) && unit != 0; ++at) {
            text += static_cast<char16_t>(unit);
        }
        ++at;
        if (kind == LAUNCHER_RUN_ARGUMENT) {
            info.arguments.push_back(utf8_of_utf16(text));
        } else if (kind == LAUNCHER_RUN_ENVIRONMENT) {
            info.environment.push_back(utf8_of_utf16(text));
        } else {
            error = not_launcher_prefix + "(its run settings hold an entry of unknown kind " + std::to_string(kind) +
                    ")";
            return false;
        }
    }
    return true;
}

bool read_launcher_info(const std::string& path, launcher_info& info, std::string& error) {
    info = launcher_info{};
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(system_path(path), ec);
    std::FILE* file = ec ? nullptr : open_file(path, "rb");
    if (file == nullptr) {
        error = "cannot read " + in_quotes(path) + ": " + (ec ? ec.message() : system_message(errno));
        return false;
    }
    const std::string not_launcher = in_quotes(path) + " is not a launcher written by paxolt ";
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
        } else if (data->raw_size < data_header_size ||
                   !read_at(file, size, data->raw_pointer, data_header_size, header)) {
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
    info.attached_data_offset = uint64_t{data->raw_pointer} + data_header_size;
    // The launcher reads the attached data from memory, so the mapped section must hold it.
    const uint64_t mapped = pe_mapped_raw_size(*data);
    if (mapped < data_header_size || info.attached_data_size > mapped - data_header_size ||
        info.attached_data_offset > size || info.attached_data_size > size - info.attached_data_offset) {
        error = not_launcher + "(its attached data runs past its section or its file)";
        return false;
    }
    info.attached_room = mapped - data_header_size;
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
    return read_run_settings(header, not_launcher, info, error);
}
