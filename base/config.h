// Values that `paxolt build` writes into each launcher's launcher data section (layout:
// launcher/launcher_data.h).
#pragma once

extern "C" const wchar_t config_path_spec[];
extern "C" const wchar_t config_company[];
extern "C" const wchar_t config_product[];
extern "C" const wchar_t config_version[];
