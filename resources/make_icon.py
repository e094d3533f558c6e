#!/usr/bin/env python3
"""Draws Paxolt's application icon and writes it as one .ico with eleven PNG images.

The design: a rounded tile in a teal-to-indigo gradient holding a white parcel seen
corner-on (three faces of a cube), with an upward notch for "unpack". Pure standard
library and fully deterministic, so the same script always gives the same bytes.
"""
import os
import struct
import sys
import zlib

SIZES = [16, 20, 24, 32, 40, 48, 64, 72, 96, 128, 256]
SAMPLES = 4  # supersampling per axis


def inside_rounded_square(x, y, radius):
    # Coordinates in [0, 1]; the tile leaves a small margin.
    m = 0.04
    if x < m or y < m or x > 1 - m or y > 1 - m:
        return False
    cx = min(max(x, m + radius), 1 - m - radius)
    cy = min(max(y, m + radius), 1 - m - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_polygon(x, y, points):
    hit = False
    j = len(points) - 1
    for i in range(len(points)):
        xi, yi = points[i]
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


# The parcel: a hexagon split into a top face and two side faces.
TOP = [(0.5, 0.22), (0.78, 0.36), (0.5, 0.50), (0.22, 0.36)]
LEFT = [(0.22, 0.40), (0.48, 0.53), (0.48, 0.82), (0.22, 0.68)]
RIGHT = [(0.52, 0.53), (0.78, 0.40), (0.78, 0.68), (0.52, 0.82)]
NOTCH = [(0.5, 0.27), (0.60, 0.35), (0.54, 0.35), (0.54, 0.42), (0.46, 0.42), (0.46, 0.35), (0.40, 0.35)]


def shade(x, y):
    """Colour (r, g, b, a) of one sample point."""
    if not inside_rounded_square(x, y, 0.2):
        return (0, 0, 0, 0)
    t = (x + y) / 2
    base = (int(20 + 40 * t), int(150 - 80 * t), int(160 + 40 * t), 255)
    if inside_polygon(x, y, NOTCH):
        return base
    if inside_polygon(x, y, TOP):
        return (255, 255, 255, 255)
    if inside_polygon(x, y, LEFT):
        return (226, 236, 242, 255)
    if inside_polygon(x, y, RIGHT):
        return (196, 214, 226, 255)
    return base


def render(size):
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter type: none
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    r, g, b, a = shade((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] // n
            if acc[3]:
                row += bytes([acc[0] // acc[3], acc[1] // acc[3], acc[2] // acc[3], alpha])
            else:
                row += bytes([0, 0, 0, 0])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    images = [render(size) for size in SIZES]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    for image in images:
        out += image
    os.makedirs(os.path.dirname(os.path.abspath(sys.argv[1])), exist_ok=True)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
