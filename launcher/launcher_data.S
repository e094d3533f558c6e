/* The launcher data section of the prebuilt launcher image (layout: shared/launcher_data.h).
   Linked with empty values and no attached data; `paxolt build` rewrites the whole
   section for each application. launcher.ld puts it after every other section the
   linker makes, so that growing it moves nothing the code refers to. */
#include "shared/launcher_data.h"

    .section LAUNCHER_DATA_SECTION,"dr"
    .p2align 12
launcher_data:
    .ascii LAUNCHER_DATA_MAGIC

    .org launcher_data + LAUNCHER_DATA_SIZE_OFFSET
    .globl attached_data_size
attached_data_size:
    .quad 0

    .org launcher_data + LAUNCHER_DATA_INDEX_SIZE_OFFSET
    .globl attached_index_size
attached_index_size:
    .quad 0

    .org launcher_data + LAUNCHER_DATA_COMPANY_OFFSET
    .globl config_company
config_company:
    .org launcher_data + LAUNCHER_DATA_PRODUCT_OFFSET
    .globl config_product
config_product:
    .org launcher_data + LAUNCHER_DATA_VERSION_OFFSET
    .globl config_version
config_version:
    .org launcher_data + LAUNCHER_DATA_PATH_SPEC_OFFSET
    .globl config_path_spec
config_path_spec:

    /* The C runtime starts a graphical program at WinMainCRTStartup and a console program at
       mainCRTStartup (each tells the runtime which kind it runs in); the linker makes the
       first the image's entry point. Both end in wWinMain (launcher/entry.cpp). */
    .org launcher_data + LAUNCHER_DATA_GUI_ENTRY_OFFSET
    .rva WinMainCRTStartup
    .org launcher_data + LAUNCHER_DATA_CONSOLE_ENTRY_OFFSET
    .rva mainCRTStartup

    .org launcher_data + LAUNCHER_DATA_BUILD_OFFSET
    .globl config_build
config_build:
    .org launcher_data + LAUNCHER_DATA_FLAGS_OFFSET
    .globl config_flags
config_flags:
    .long 0

    .org launcher_data + LAUNCHER_DATA_RUN_SETTINGS_OFFSET
    .globl config_run_settings
config_run_settings:

    .org launcher_data + LAUNCHER_DATA_ATTACHED_OFFSET
    .globl attached_data
attached_data:
