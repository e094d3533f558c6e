/* Compiled once per launcher, against the configuration header that `paxolt build`
   writes for it; the version resource includes the same header. */
#include <wchar.h>

#include "launcher_config.h"

#define PAXOLT_WIDE_(text) L##text
#define PAXOLT_WIDE(text) PAXOLT_WIDE_(text)

const wchar_t config_path_spec[] = PAXOLT_WIDE(PAXOLT_PATH_SPEC);
const wchar_t config_company[] = PAXOLT_WIDE(PAXOLT_COMPANY);
const wchar_t config_product[] = PAXOLT_WIDE(PAXOLT_PRODUCT);
const wchar_t config_version[] = PAXOLT_WIDE(PAXOLT_VERSION);
