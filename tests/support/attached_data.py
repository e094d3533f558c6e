"""Attached data as payload/FORMAT.md lays it out, written by the test scripts: the record
stream, one Zstandard frame made of raw blocks by hand (no compressor needed, so the bytes
never change and the place of every byte is known), and the whole block with its zero
fill and length trailer. The test programs' writer is tests/support/attached_data.cpp.
"""
import struct
import zlib

MAGIC = struct.pack("<I", 0xFD2FB528)
RAW_BLOCK_MAX = 128 * 1024
# Window 2^27, the most the launcher's decoder takes, as a packed launcher may have.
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


def file_crc(content):
    """The crc a record stores for its content: zlib's CRC-32, 0 stored as 1."""
    return zlib.crc32(content) or 1


def record_stream(records, end_marker=True, positions=None):
    """The records one after the other, then the end marker unless `end_marker` is false.

    Each record is (name, content), (name, content, crc) or (name, content, crc, terminated):
    crc None stores file_crc(content); terminated False leaves out the 0 unit after the
    name. `positions`, if given, receives recordK.name, .size, .crc and .content (K from 1)
    and end_marker, as offsets in the stream.
    """
    positions = {} if positions is None else positions
    out = bytearray()
    for index, record in enumerate(records, start=1):
        name, content, crc, terminated = tuple(record) + (None, True)[len(record) - 2:]
        positions["record%d.name" % index] = len(out)
        out += name.encode("utf-16-le")
        if terminated:
            out += b"\0\0"
        positions["record%d.size" % index] = len(out)
        out += struct.pack("<Q", len(content))
        positions["record%d.crc" % index] = len(out)
        out += struct.pack("<I", file_crc(content) if crc is None else crc)
        positions["record%d.content" % index] = len(out)
        out += content
    if end_marker:
        positions["end_marker"] = len(out)
        out += b"\0\0"
    return bytes(out)


def frame(content, block_size=RAW_BLOCK_MAX, checksum=None, positions=None):
    """One Zstandard frame of raw blocks holding `content`: no content size, no dictionary.

    checksum None: no checksum field; "right" or "wrong": the content's checksum, or the
    same off by one bit. `positions`, if given, has its stream offsets (from
    record_stream) moved to frame offsets, and receives frame (0), blockK (the header of
    raw block K, from 0) and last_block.
    """
    positions = {} if positions is None else positions
    descriptor = 0x04 if checksum else 0
    out = bytearray(MAGIC + bytes([descriptor, WINDOW_DESCRIPTOR]))
    content_to_frame = []  # (content start, frame start) of each block's data
    blocks = [content[i:i + block_size] for i in range(0, len(content), block_size)] or [b""]
    for index, data in enumerate(blocks):
        last = index == len(blocks) - 1
        positions["block%d" % index] = len(out)
        if last:
            positions["last_block"] = len(out)
        header = (len(data) << 3) | (0 << 1) | (1 if last else 0)  # raw block
        out += struct.pack("<I", header)[:3]
        content_to_frame.append((index * block_size, len(out)))
        out += data
    if checksum:
        value = xxh64(content) & 0xFFFFFFFF
        out += struct.pack("<I", value ^ 1 if checksum == "wrong" else value)
    for name, at in list(positions.items()):
        if name.startswith("record") or name == "end_marker":
            start, frame_start = [p for p in content_to_frame if p[0] <= at][-1]
            positions[name] = frame_start + at - start
    positions["frame"] = 0
    return bytes(out)


def block(frame_bytes, fill_byte=0):
    """The whole attached data block: "JQZ", the frame, the fill to a multiple of 8 and
    the length trailer; and the fill's length."""
    fill = (-(3 + len(frame_bytes))) % 8
    body = b"JQZ" + frame_bytes + bytes([fill_byte]) * fill
    return body + struct.pack("<Q", len(body)), fill


def main():
    """attached_data.py OUT NAME=FILE...: writes the block of these records, in this order,
    for tests that need a block the build tool would refuse to make."""
    import sys
    out, pairs = sys.argv[1], sys.argv[2:]
    records = []
    for pair in pairs:
        name, _, path = pair.partition("=")
        with open(path, "rb") as f:
            records.append((name, f.read()))
    with open(out, "wb") as f:
        f.write(block(frame(record_stream(records)))[0])


if __name__ == "__main__":
    main()
