#!/usr/bin/env python3
"""Writes the damaged attached data corpus: one block per line of damaged_cases.txt.

Usage: make_damaged_corpus.py CASES MAIN_EXE OUT_DIR

Every block starts as the same intact attached data: "JQZ", one Zstandard frame made of
raw blocks by hand (so no compressor is needed and the bytes never change), the zero fill
and the length trailer. The frame's content is the record stream verify_app.exe,
manifest.txt, data\\a.bin, data\\sub\\b.bin and the end marker.

Damage steps (the "damage" column), applied in order:
  xor=POS:MASK        xor one byte of the block with MASK
  set=POS:VALUE       set one byte of the block
  truncate=POS        cut the frame at POS; zero fill and trailer are made again after it
  checksum=right|wrong   the frame carries a content checksum, right or off by one bit
  raw_block=N         raw blocks of N bytes instead of 128 KiB
  no_end_marker       the record stream stops after its last record
  name_units=N        data\\a.bin's name becomes N units long: nested folders of at most
                      200 units; from 1024 units on the name has no 0 unit in its first 1024
  after_end=N         N bytes of 0x5A follow the end marker inside the frame
  fill=BYTE           the zero fill holds BYTE instead of zeros
  trailer=VALUE       the length trailer holds VALUE

POS is a name plus an optional +N, all counted in bytes of the frame: frame (its first
byte), blockK (the header of raw block K), last_block, recordK.name, recordK.size,
recordK.crc, recordK.content (record K counted from 1), end_marker.
"""
import os
import struct
import sys
import zlib

RAW_BLOCK_MAX = 128 * 1024
# Frame header: no content size, no checksum, no dictionary; window 2^27 as the build writes.
MAGIC = struct.pack("<I", 0xFD2FB528)
WINDOW_DESCRIPTOR = 0x88


def xxh64(data, seed=0):
    """XXH64, whose low 32 bits are a Zstandard frame's content checksum."""
    p1, p2, p3, p4, p5 = (0x9E3779B185EBCA87, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9,
                          0x85EBCA77C2B2AE63, 0x27D4EB2F165667C5)
    mask = (1 << 64) - 1

    def rotl(x, r):
        return ((x << r) | (x >> (64 - r))) & mask

    def round_(acc, lane):
        acc = (acc + lane * p2) & mask
        return (rotl(acc, 31) * p1) & mask

    def merge(acc, v):
        acc ^= round_(0, v)
        return (acc * p1 + p4) & mask

    n = len(data)
    i = 0
    if n >= 32:
        v = [(seed + p1 + p2) & mask, (seed + p2) & mask, seed, (seed - p1) & mask]
        while i + 32 <= n:
            for k in range(4):
                v[k] = round_(v[k], struct.unpack_from("<Q", data, i + 8 * k)[0])
            i += 32
        h = (rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18)) & mask
        for k in range(4):
            h = merge(h, v[k])
    else:
        h = (seed + p5) & mask
    h = (h + n) & mask
    while i + 8 <= n:
        h ^= round_(0, struct.unpack_from("<Q", data, i)[0])
        h = (rotl(h, 27) * p1 + p4) & mask
        i += 8
    if i + 4 <= n:
        h ^= (struct.unpack_from("<I", data, i)[0] * p1) & mask
        h = (rotl(h, 23) * p2 + p3) & mask
        i += 4
    while i < n:
        h ^= (data[i] * p5) & mask
        h = (rotl(h, 11) * p1) & mask
        i += 1
    h ^= h >> 33
    h = (h * p2) & mask
    h ^= h >> 29
    h = (h * p3) & mask
    h ^= h >> 32
    return h


def pseudo_random(size, seed):
    """Deterministic bytes that no run of zeros can mistake for a record boundary."""
    out = bytearray()
    state = seed
    while len(out) < size:
        state = (state * 6364136223846793005 + 1442695040888963407) & ((1 << 64) - 1)
        out += struct.pack("<Q", state | 0x0101010101010101)
    return bytes(out[:size])


def long_name(units):
    """A relative name of `units` UTF-16 units, folders of at most 200 units."""
    parts = []
    left = units
    while left > 200:
        parts.append("d" * 199)
        left -= 200
    parts.append("f" * left)
    return "\\".join(parts)


def records_for(main_exe, steps):
    """The (name, content) list, data\\a.bin's name changed by name_units."""
    a_name = "data\\a.bin"
    for key, value in steps:
        if key == "name_units":
            a_name = long_name(int(value))
    files = [(a_name, pseudo_random(40000, 1)), ("data\\sub\\b.bin", pseudo_random(5003, 2))]
    manifest = "".join("%d %08x %s\n" % (len(c), zlib.crc32(c), n) for n, c in
                       [("verify_app.exe", main_exe)] + files)
    return [("verify_app.exe", main_exe), ("manifest.txt", manifest.encode())] + files


def record_stream(records, steps, positions):
    """The frame's content; record positions (in content bytes) go into `positions`."""
    no_terminator = any(k == "name_units" and int(v) >= 1024 for k, v in steps)
    out = bytearray()
    for index, (name, content) in enumerate(records, start=1):
        units = name.encode("utf-16-le")
        positions["record%d.name" % index] = len(out)
        out += units
        if not (no_terminator and len(units) // 2 >= 1024):
            out += b"\0\0"
        positions["record%d.size" % index] = len(out)
        out += struct.pack("<Q", len(content))
        positions["record%d.crc" % index] = len(out)
        out += struct.pack("<I", zlib.crc32(content))
        positions["record%d.content" % index] = len(out)
        out += content
    if ("no_end_marker", "") not in steps:
        positions["end_marker"] = len(out)
        out += b"\0\0"
    for key, value in steps:
        if key == "after_end":
            out += b"\x5A" * int(value)
    return bytes(out)


def frame_for(content, steps, positions):
    """The frame and the frame offsets of every named position."""
    descriptor = 0
    checksum = None
    block_size = RAW_BLOCK_MAX
    for key, value in steps:
        if key == "raw_block":
            block_size = int(value)
        elif key == "checksum":
            descriptor |= 0x04
            checksum = xxh64(content) & 0xFFFFFFFF
            if value == "wrong":
                checksum ^= 1
    frame = bytearray(MAGIC + bytes([descriptor, WINDOW_DESCRIPTOR]))
    content_to_frame = []  # (content start, frame start) of each block's data
    blocks = [content[i:i + block_size] for i in range(0, len(content), block_size)] or [b""]
    for index, data in enumerate(blocks):
        last = index == len(blocks) - 1
        positions["block%d" % index] = len(frame)
        if last:
            positions["last_block"] = len(frame)
        header = (len(data) << 3) | (0 << 1) | (1 if last else 0)  # raw block
        frame += struct.pack("<I", header)[:3]
        content_to_frame.append((index * block_size, len(frame)))
        frame += data
    if checksum is not None:
        frame += struct.pack("<I", checksum)
    # Record positions were counted in content bytes; move them to frame bytes.
    for name, at in list(positions.items()):
        if name.startswith("record") or name == "end_marker":
            start, frame_start = [p for p in content_to_frame if p[0] <= at][-1]
            positions[name] = frame_start + at - start
    positions["frame"] = 0
    return bytes(frame)


def position(text, positions):
    name, _, extra = text.partition("+")
    if name not in positions:
        sys.exit("make_damaged_corpus: unknown position '%s'" % name)
    return positions[name] + (int(extra, 0) if extra else 0)


def attached_data(frame, fill_byte=0):
    fill = (-(3 + len(frame))) % 8
    body = b"JQZ" + frame + bytes([fill_byte]) * fill
    return body + struct.pack("<Q", len(body)), fill


def build_case(main_exe, damage):
    steps = [] if damage == "-" else [tuple((s.split("=", 1) + [""])[:2]) for s in damage.split()]
    positions = {}
    content = record_stream(records_for(main_exe, steps), steps, positions)
    frame = bytearray(frame_for(content, steps, positions))
    fill_byte = 0
    trailer = None
    for key, value in steps:
        if key in ("xor", "set"):
            where, _, byte = value.partition(":")
            at = position(where, positions)
            frame[at] = frame[at] ^ int(byte, 0) if key == "xor" else int(byte, 0)
        elif key == "truncate":
            del frame[position(value, positions):]
        elif key == "fill":
            fill_byte = int(value, 0)
        elif key == "trailer":
            trailer = int(value, 0)
        elif key not in ("checksum", "raw_block", "no_end_marker", "name_units", "after_end"):
            sys.exit("make_damaged_corpus: unknown damage step '%s'" % key)
    block, fill = attached_data(bytes(frame), fill_byte)
    if fill_byte and fill == 0:
        sys.exit("make_damaged_corpus: this block has no zero fill to change")
    if trailer is not None:
        block = block[:-8] + struct.pack("<Q", trailer)
    return block


def main():
    cases_path, main_path, out_dir = sys.argv[1:4]
    with open(main_path, "rb") as f:
        main_exe = f.read()
    os.makedirs(out_dir, exist_ok=True)
    with open(cases_path, encoding="utf-8") as table:
        for line in table:
            if not line.strip() or line.startswith("#"):
                continue
            name, damage = line.rstrip("\n").split("\t")[:2]
            block = build_case(main_exe, damage)
            with open(os.path.join(out_dir, name + ".bin"), "wb") as out:
                out.write(block)


if __name__ == "__main__":
    main()
