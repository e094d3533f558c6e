/* The attached data block: what `paxolt` writes and what a launcher reads (the whole
   format: payload/FORMAT.md). The launcher, the tool and the Python tests take these
   values from here.

   Included by C and C++ and read by Python, so it holds nothing but macros. */
#ifndef PAXOLT_BLOCK_FORMAT_H
#define PAXOLT_BLOCK_FORMAT_H

/* The three bytes that open the block, before its one Zstandard frame. */
#define BLOCK_HEADER "JQZ"
#define BLOCK_HEADER_SIZE 3

/* The frame's window is at most 2^27 bytes: what the launcher's decoder takes. */
#define BLOCK_MAX_WINDOW_LOG 27

/* A record name holds 1 to 1023 UTF-16 units, then a 0 unit; the launcher reads it into
   1024 units. A 0 unit alone where a name would start ends the records. */
#define RECORD_NAME_MAX_UNITS 1023

/* After the name: the content's size (unsigned 64-bit) and its CRC-32 (unsigned 32-bit). */
#define RECORD_FIELDS_SIZE 12

/* The launcher joins its target folder, one '\' and a record name into a path of at most
   4095 units (4096 with its terminator). */
#define TARGET_PATH_MAX_UNITS 4095

#endif
