#!/usr/bin/env python3
"""Writes a one-image .ico (16x16, 32 bits, one colour) for the sample application, unlike
Paxolt's own icon, so a test can tell whose icon a launcher carries."""
import struct
import sys

size = 16
pixels = bytes([0x20, 0x80, 0xE0, 0xFF]) * (size * size)  # BGRA
mask = bytes(4 * size)  # AND mask rows padded to 32 bits, all drawn
header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
image = header + pixels + mask
with open(sys.argv[1], "wb") as f:
    f.write(struct.pack("<HHH", 0, 1, 1))
    f.write(struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 6 + 16))
    f.write(image)
