// Stand-ins for what `paxolt build` compiles into a real launcher, so that the launcher's
// code can be linked into test programs. Tests that need other values pass them directly.
#include <stdint.h>
#include <wchar.h>

extern "C" const wchar_t config_path_spec[] = L"{CACHE_DIR}\\Tembrine\\Runtime\\Varnok\\1.4.0";
extern "C" const wchar_t config_company[] = L"Quorlen, LLC";
extern "C" const wchar_t config_product[] = L"Varnok";
extern "C" const wchar_t config_version[] = L"1.4.0.0";
extern "C" const wchar_t config_build[] = L"0badc0de";
extern "C" const uint32_t config_flags = 0;
extern "C" const wchar_t config_run_settings[] = L"";

// The smallest well-formed block is not needed here: no test program reads through these.
extern "C" const unsigned char attached_data[16] = {'J', 'Q', 'Z'};
extern "C" const uint64_t attached_data_size = sizeof attached_data;
extern "C" const uint64_t attached_index_size = 0;
