// Values compiled into each launcher when it is built (see launcher/config.c).
#pragma once

extern "C" const wchar_t config_path_spec[];
extern "C" const wchar_t config_company[];
extern "C" const wchar_t config_product[];
extern "C" const wchar_t config_version[];
