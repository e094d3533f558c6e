// The parts of a PE image (PE/COFF) that the tool reads and writes: the headers, the
// section table and the data directories. Any file may be handed in, truncated or hostile,
// so every read is checked against the bytes that are really there.
#pragma once
#include <stdint.h>

#include <cstdio>
#include <string>
#include <vector>

constexpr uint16_t pe_machine_i386 = 0x014C;
constexpr uint16_t pe_machine_amd64 = 0x8664;
constexpr uint16_t pe_magic_pe32 = 0x010B;
constexpr uint16_t pe_magic_pe32_plus = 0x020B;
constexpr uint16_t pe_file_executable_image = 0x0002;
constexpr uint16_t pe_file_dll = 0x2000;
constexpr uint16_t pe_subsystem_windows_gui = 2;
constexpr uint16_t pe_subsystem_windows_console = 3;

constexpr uint32_t pe_section_contains_initialized_data = 0x00000040;

// The resource section's format, as the tool both reads and writes it: resource types, the
// sizes of a directory table, a directory entry and a data entry, the flag of an entry that
// names a subdirectory (or, in its name field, a name), the version data's signature, and
// the language U.S. English.
constexpr uint32_t rt_icon = 3;
constexpr uint32_t rt_group_icon = 14;
constexpr uint32_t rt_version = 16;
constexpr uint32_t rt_manifest = 24;
constexpr uint32_t resource_directory_size = 16;
constexpr uint32_t resource_entry_size = 8;
constexpr uint32_t resource_data_entry_size = 16;
constexpr uint32_t resource_high_bit = 0x80000000;
constexpr uint32_t fixed_file_info_signature = 0xFEEF04BD;
constexpr uint16_t resource_language_en_us = 0x0409;
constexpr uint32_t pe_section_memory_execute = 0x20000000;
constexpr uint32_t pe_section_memory_read = 0x40000000;
constexpr uint32_t pe_section_memory_write = 0x80000000;

constexpr size_t pe_directory_resource = 2;
constexpr size_t pe_directory_security = 4;
constexpr size_t pe_directory_base_relocation = 5;

// Offsets of fields in the COFF file header, which follows the 4-byte signature "PE\0\0".
constexpr uint32_t pe_signature_size = 4;
constexpr uint32_t pe_coff_header_size = 20;
constexpr uint32_t pe_coff_machine = 0;
constexpr uint32_t pe_coff_number_of_sections = 2;
constexpr uint32_t pe_coff_symbol_table = 8;
constexpr uint32_t pe_coff_optional_header_size = 16;
constexpr uint32_t pe_coff_characteristics = 18;
// Offsets of fields in the optional header, the same in PE32 and PE32+.
constexpr uint32_t pe_optional_magic = 0;
constexpr uint32_t pe_optional_size_of_initialized_data = 8;
constexpr uint32_t pe_optional_entry_point = 16;
constexpr uint32_t pe_optional_section_alignment = 32;
constexpr uint32_t pe_optional_file_alignment = 36;
constexpr uint32_t pe_optional_size_of_image = 56;
constexpr uint32_t pe_optional_size_of_headers = 60;
constexpr uint32_t pe_optional_checksum = 64;
constexpr uint32_t pe_optional_subsystem = 68;
// A data directory entry: an RVA, then a size.
constexpr uint32_t pe_directory_entry_size = 8;
constexpr uint32_t pe_directory_rva = 0;
constexpr uint32_t pe_directory_size = 4;
// A base relocation block: the RVA of the page it fixes up and its size with this header.
constexpr uint32_t pe_relocation_block_page = 0;
constexpr uint32_t pe_relocation_block_size = 4;
constexpr uint32_t pe_relocation_block_header_size = 8;
// Offsets of fields in a section header.
constexpr uint32_t pe_section_header_size = 40;
constexpr uint32_t pe_section_name = 0;
constexpr uint32_t pe_section_name_size = 8;
constexpr uint32_t pe_section_virtual_size = 8;
constexpr uint32_t pe_section_virtual_address = 12;
constexpr uint32_t pe_section_raw_size = 16;
constexpr uint32_t pe_section_raw_pointer = 20;
constexpr uint32_t pe_section_characteristics = 36;

struct pe_section {
    std::string name;  // the 8-byte name field up to its first NUL
    uint32_t virtual_size = 0;
    uint32_t virtual_address = 0;
    uint32_t raw_size = 0;
    uint32_t raw_pointer = 0;
    uint32_t characteristics = 0;
};

// The bytes a section spans in memory: its VirtualSize, or its raw size when that is 0, as
// the loader takes it.
uint32_t pe_mapped_size(const pe_section& section);
// Of a section's raw data, the bytes the loader maps: no more than it spans in memory.
uint32_t pe_mapped_raw_size(const pe_section& section);
// Whether the `count` bytes at `rva` lie inside what `section` spans in memory.
bool pe_section_spans(const pe_section& section, uint32_t rva, uint64_t count);

struct pe_directory {
    uint32_t rva = 0;
    uint32_t size = 0;
};

struct pe_headers {
    uint32_t coff_offset = 0;  // the COFF file header, right after "PE\0\0"
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    uint32_t symbol_table = 0;  // PointerToSymbolTable, 0 in a stripped image
    uint32_t optional_offset = 0;
    uint16_t optional_size = 0;
    uint16_t magic = 0;
    uint32_t section_alignment = 0;
    uint32_t file_alignment = 0;
    uint32_t size_of_image = 0;
    uint32_t size_of_headers = 0;
    uint32_t entry_point = 0;  // AddressOfEntryPoint, an RVA
    uint16_t subsystem = 0;
    uint32_t directory_offset = 0;          // in the file, of the first data directory
    std::vector<pe_directory> directories;  // NumberOfRvaAndSizes of them, at most 16
    uint32_t section_table_offset = 0;
    std::vector<pe_section> sections;
    // The sections that map any bytes, by RVA, so that finding an RVA takes a binary search
    // however many sections there are (up to 65,535). Empty when two of them overlap in
    // memory, which the loader refuses: then no RVA is found.
    std::vector<uint32_t> sections_by_address;
};

// Little-endian fields in a buffer; the get_ forms fail instead of reading past its end.
bool get_u16(const std::vector<uint8_t>& data, uint64_t offset, uint16_t& value);
bool get_u32(const std::vector<uint8_t>& data, uint64_t offset, uint32_t& value);
bool get_u64(const std::vector<uint8_t>& data, uint64_t offset, uint64_t& value);
// The put_ forms write inside the buffer, which the caller has sized; append_ forms grow it.
void put_u16(std::vector<uint8_t>& data, size_t offset, uint16_t value);
void put_u32(std::vector<uint8_t>& data, size_t offset, uint32_t value);
void put_u64(std::vector<uint8_t>& data, size_t offset, uint64_t value);
void append_u16(std::vector<uint8_t>& data, uint16_t value);
void append_u32(std::vector<uint8_t>& data, uint32_t value);

// A section header at `at` in `table`, decoded from and encoded to the same offsets. The
// encoder writes all 40 bytes, zeros in the fields the tool has no use for.
pe_section decode_section_header(const std::vector<uint8_t>& table, size_t at);
void encode_section_header(const pe_section& section, std::vector<uint8_t>& table, size_t at);
// Data directory `index` of the table at `at`, the same way.
pe_directory decode_directory(const std::vector<uint8_t>& table, size_t at, size_t index);
void encode_directory(const pe_directory& directory, std::vector<uint8_t>& table, size_t at, size_t index);

// `value` rounded up to a multiple of `alignment`, a power of two.
uint64_t align_up(uint64_t value, uint64_t alignment);

// Reads `count` bytes at `offset` of `file`, whose size is `file_size`; false when they
// are not all there or the read fails.
bool read_at(std::FILE* file, uint64_t file_size, uint64_t offset, uint64_t count, std::vector<uint8_t>& bytes);

// Reads the headers and the section table. False with `why_not`, a phrase that follows
// the file's name ("has no PE header"), when the file holds no PE image's headers.
bool read_pe_headers(std::FILE* file, uint64_t file_size, pe_headers& headers, std::string& why_not);
// The same from the first bytes of an image held in memory (a record of a block).
bool read_pe_headers(const std::vector<uint8_t>& image_start, pe_headers& headers, std::string& why_not);

// The file offset of the `count` bytes at `rva`, when one section's raw data holds them all
// (as far as the loader maps it).
bool file_offset_of_rva(const pe_headers& headers, uint32_t rva, uint32_t count, uint64_t& offset);
