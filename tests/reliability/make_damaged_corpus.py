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
  name=TEXT           data\\a.bin's name becomes TEXT
  patch=FROM:TO       not applied here: the built launcher's bytes are patched (the tool
                      refuses some names, so the launcher must be given them afterwards)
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

# The writer lives in tests/support; no byte code is left in the source tree beside it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import attached_data  # noqa: E402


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
        elif key == "name":
            a_name = value
    files = [(a_name, pseudo_random(40000, 1)), ("data\\sub\\b.bin", pseudo_random(5003, 2))]
    manifest = "".join("%d %08x %s\n" % (len(c), zlib.crc32(c), n) for n, c in
                       [("verify_app.exe", main_exe)] + files)
    return [("verify_app.exe", main_exe), ("manifest.txt", manifest.encode())] + files


def record_stream(records, steps, positions):
    """The frame's content; record positions (in content bytes) go into `positions`."""
    no_terminator = any(k == "name_units" and int(v) >= 1024 for k, v in steps)
    stream = attached_data.record_stream(
        [(name, content, None, not (no_terminator and len(name) >= 1024))
         for name, content in records],
        end_marker=("no_end_marker", "") not in steps, positions=positions)
    for key, value in steps:
        if key == "after_end":
            stream += b"\x5A" * int(value)
    return stream


def frame_for(content, steps, positions):
    """The frame and the frame offsets of every named position."""
    block_size = attached_data.RAW_BLOCK_MAX
    checksum = None
    for key, value in steps:
        if key == "raw_block":
            block_size = int(value)
        elif key == "checksum":
            checksum = value
    return attached_data.frame(content, block_size=block_size, checksum=checksum, positions=positions)


def position(text, positions):
    name, _, extra = text.partition("+")
    if name not in positions:
        sys.exit("make_damaged_corpus: unknown position '%s'" % name)
    return positions[name] + (int(extra, 0) if extra else 0)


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
        elif key not in ("checksum", "raw_block", "no_end_marker", "name_units", "name", "patch", "after_end"):
            sys.exit("make_damaged_corpus: unknown damage step '%s'" % key)
    block, fill = attached_data.block(bytes(frame), fill_byte)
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
