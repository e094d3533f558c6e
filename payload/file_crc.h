// The CRC-32 of a file already on disk.
#pragma once
#include <stdint.h>

// The file's CRC-32, 1 in place of a CRC-32 of 0, or 0 when the file cannot be read.
uint32_t file_crc32(const wchar_t* path);
