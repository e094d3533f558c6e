#!/usr/bin/env python3
"""Copies the launcher data section (shared/launcher_data.h) out of a launcher that
`paxolt build` wrote: the bytes it holds in memory, as far as its file holds them.
Usage: launcher_section.py LAUNCHER OUT"""
import struct
import sys

from launcher_data import SECTION

launcher, out = sys.argv[1:3]
data = open(launcher, "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
count = struct.unpack_from("<H", data, pe + 6)[0]
table = pe + 24 + struct.unpack_from("<H", data, pe + 20)[0]
for i in range(count):
    name, virtual_size, _, raw_size, raw_pointer = struct.unpack_from("<8sIIII", data, table + 40 * i)
    if name.rstrip(b"\0") == SECTION:
        open(out, "wb").write(data[raw_pointer:raw_pointer + min(virtual_size, raw_size)])
        break
else:
    sys.exit("launcher_section: %s has no launcher data section" % launcher)
