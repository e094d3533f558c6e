/* A launcher data section copied out of a launcher that `paxolt build` wrote
   (launcher_section.py), with the launcher's symbols at their places in it, so that a test
   program runs the launcher's own run sequence over that launcher's attached data, index
   and values. LAUNCHER_DATA_COPY names the copy. */
#include "shared/launcher_data.h"

    .section .rdata,"dr"
    .p2align 12
launcher_data:
    .incbin LAUNCHER_DATA_COPY

    .globl attached_data_size
    .set attached_data_size, launcher_data + LAUNCHER_DATA_SIZE_OFFSET
    .globl attached_index_size
    .set attached_index_size, launcher_data + LAUNCHER_DATA_INDEX_SIZE_OFFSET
    .globl config_company
    .set config_company, launcher_data + LAUNCHER_DATA_COMPANY_OFFSET
    .globl config_product
    .set config_product, launcher_data + LAUNCHER_DATA_PRODUCT_OFFSET
    .globl config_version
    .set config_version, launcher_data + LAUNCHER_DATA_VERSION_OFFSET
    .globl config_path_spec
    .set config_path_spec, launcher_data + LAUNCHER_DATA_PATH_SPEC_OFFSET
    .globl config_build
    .set config_build, launcher_data + LAUNCHER_DATA_BUILD_OFFSET
    .globl config_flags
    .set config_flags, launcher_data + LAUNCHER_DATA_FLAGS_OFFSET
    .globl config_run_settings
    .set config_run_settings, launcher_data + LAUNCHER_DATA_RUN_SETTINGS_OFFSET
    .globl attached_data
    .set attached_data, launcher_data + LAUNCHER_DATA_ATTACHED_OFFSET
