// What `paxolt build` compiles into a launcher that removes older versions: the stand-ins
// of the test programs, with that flag set, for the removal run inside a test program.
#include <stdint.h>
#include <wchar.h>

#include "shared/launcher_data.h"

extern "C" const wchar_t config_path_spec[] = L"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}-{BUILD}";
extern "C" const wchar_t config_company[] = L"Quorlen, LLC";
extern "C" const wchar_t config_product[] = L"Varnok";
extern "C" const wchar_t config_version[] = L"1.4.0.0";
extern "C" const wchar_t config_build[] = L"0badc0de";
extern "C" const uint32_t config_flags = LAUNCHER_FLAG_REMOVE_OLDER_VERSIONS;
extern "C" const wchar_t config_run_settings[] = L"";

extern "C" const unsigned char attached_data[16] = {'J', 'Q', 'Z'};
extern "C" const uint64_t attached_data_size = sizeof attached_data;
extern "C" const uint64_t attached_index_size = 0;
