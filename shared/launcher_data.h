/* The launcher data section: the one part of a launcher image that differs from one
   application to the next. The launcher is linked once with a placeholder here, and
   `paxolt build` writes each application's values and attached data in its place. Both
   sides take the layout from this header; the section is read-only and the loader maps it.

   offset  bytes  content
   0x0000  8      LAUNCHER_DATA_MAGIC, which says the image is a launcher and which layout it has
   0x0008  8      attached_data_size, unsigned 64-bit
   0x0010  8      attached_index_size, unsigned 64-bit: the index's length, 0 when there is none
   0x0018  512    config_company: UTF-16LE, NUL-terminated, zero-filled (256 units)
   0x0218  512    config_product (256 units, the same way)
   0x0418  128    config_version (64 units)
   0x0498  8192   config_path_spec (4096 units: as long as the target path it expands to)
   0x2498  4      the RVA of the C runtime's graphical entry point (the image's own entry point)
   0x249C  4      the RVA of the C runtime's console entry point
   0x24A0  32     config_build: the build's value, 8 hex digits, as config_company (16 units)
   0x24C0  4      config_flags, unsigned 32-bit: LAUNCHER_FLAG_* below
   0x24C4         zero up to 0x2500
   0x2500  2816   config_run_settings: what the child is started with besides the user's
                  arguments (1408 units), below; all zero for none
   0x3000  size   attached_data, which so starts on a page when the section does
   then    index  the attached data's index (payload/FORMAT.md), right after attached_data

   The two entry points are filled in the launcher image only: the tool reads them there to
   give a launcher its application's subsystem, and writes zeros in their place.

   The run settings are UTF-16LE entries one after the other, each a kind unit
   (LAUNCHER_RUN_*), its text and a NUL; a kind unit of 0 ends them, so the slot's last unit
   is always 0. An argument's text may be empty. Texts hold no key but {APP_DIR}
   (shared/app_value_syntax.h).

   Included by C, C++ and the assembler, so it holds nothing but macros. */
#ifndef PAXOLT_LAUNCHER_DATA_H
#define PAXOLT_LAUNCHER_DATA_H

#define LAUNCHER_DATA_SECTION ".paxolt"
#define LAUNCHER_DATA_MAGIC "PAXOLT\0\1"
#define LAUNCHER_DATA_MAGIC_SIZE 8

#define LAUNCHER_DATA_SIZE_OFFSET 0x0008
#define LAUNCHER_DATA_INDEX_SIZE_OFFSET 0x0010
#define LAUNCHER_DATA_COMPANY_OFFSET 0x0018
#define LAUNCHER_DATA_COMPANY_UNITS 256
#define LAUNCHER_DATA_PRODUCT_OFFSET 0x0218
#define LAUNCHER_DATA_PRODUCT_UNITS 256
#define LAUNCHER_DATA_VERSION_OFFSET 0x0418
#define LAUNCHER_DATA_VERSION_UNITS 64
#define LAUNCHER_DATA_PATH_SPEC_OFFSET 0x0498
#define LAUNCHER_DATA_PATH_SPEC_UNITS 4096
#define LAUNCHER_DATA_GUI_ENTRY_OFFSET 0x2498
#define LAUNCHER_DATA_CONSOLE_ENTRY_OFFSET 0x249C
#define LAUNCHER_DATA_BUILD_OFFSET 0x24A0
#define LAUNCHER_DATA_BUILD_UNITS 16
#define LAUNCHER_DATA_FLAGS_OFFSET 0x24C0
#define LAUNCHER_DATA_RUN_SETTINGS_OFFSET 0x2500
#define LAUNCHER_DATA_RUN_SETTINGS_UNITS 1408
#define LAUNCHER_DATA_ATTACHED_OFFSET 0x3000

/* config_flags: after its child has started, the launcher removes the older versions of its
   application that lie beside its target folder; its child, and what the child starts, end
   when the launcher is ended. */
#define LAUNCHER_FLAG_REMOVE_OLDER_VERSIONS 0x1
#define LAUNCHER_FLAG_KILL_APP_WITH_LAUNCHER 0x2
/* The child starts in the folder the application was unpacked to, not in the launcher's
   current directory. */
#define LAUNCHER_FLAG_START_IN_APP_DIR 0x4

/* Kinds of run settings entries: a fixed argument, placed after the launcher's path and
   before the user's arguments in the order stored; an environment variable as NAME=VALUE,
   set before the child starts, an empty value removing it. */
#define LAUNCHER_RUN_ARGUMENT 0x41
#define LAUNCHER_RUN_ENVIRONMENT 0x45

#endif
