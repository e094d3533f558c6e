#include "payload/file_crc.h"
uint32_t file_crc32(const wchar_t*) { return 0; }
