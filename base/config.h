// Values that `paxolt build` writes into each launcher's launcher data section (layout:
// shared/launcher_data.h).
#pragma once
#include <stdint.h>

extern "C" const wchar_t config_path_spec[];
extern "C" const wchar_t config_company[];
extern "C" const wchar_t config_product[];
extern "C" const wchar_t config_version[];
// 8 lower-case hex digits that tell this build's attached data from any other's.
extern "C" const wchar_t config_build[];
// LAUNCHER_FLAG_* of shared/launcher_data.h.
extern "C" const uint32_t config_flags;
// Fixed arguments and environment entries (shared/launcher_data.h), ended by a 0 unit.
extern "C" const wchar_t config_run_settings[];
