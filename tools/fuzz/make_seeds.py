#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora, corpus/<target>/: a few small, well-formed
inputs of each kind, from which libFuzzer's mutations reach the checks. Run it again after
a change of format; the files it writes are kept in the repository.
"""
import os
import shutil
import struct
import subprocess
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
import attached_data  # noqa: E402

FILE_ALIGNMENT = 0x200
SECTION_ALIGNMENT = 0x1000
HEADERS_SIZE = 0x400


def align(value, to):
    return (value + to - 1) // to * to


def pe(sections, directories, machine=0x8664, characteristics=0x22, subsystem=3, entry=0):
    """A PE image: `sections` as (name, data, virtual size or None, characteristics), laid out
    one after another; `directories` maps an index to (section name, offset, size)."""
    plus = machine == 0x8664
    optional_size = (112 if plus else 96) + 16 * 8
    placed = []
    rva, raw = SECTION_ALIGNMENT, HEADERS_SIZE
    for name, data, virtual_size, flags in sections:
        size = align(len(data), FILE_ALIGNMENT)
        placed.append((name, data.ljust(size, b"\0"), virtual_size or len(data) or 1, rva, raw, flags))
        rva = align(rva + (virtual_size or len(data) or 1), SECTION_ALIGNMENT)
        raw += size
    image_size = rva
    out = bytearray(HEADERS_SIZE)
    out[0:2] = b"MZ"
    struct.pack_into("<I", out, 0x3C, 0x40)
    out[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", out, 0x44, machine, len(sections), 0, 0, 0, optional_size, characteristics)
    o = 0x58
    struct.pack_into("<H", out, o, 0x20B if plus else 0x10B)
    struct.pack_into("<II", out, o + 32, SECTION_ALIGNMENT, FILE_ALIGNMENT)
    struct.pack_into("<HH", out, o + 48, 6, 0)  # subsystem version
    struct.pack_into("<II", out, o + 56, image_size, HEADERS_SIZE)
    struct.pack_into("<H", out, o + 68, subsystem)
    struct.pack_into("<I", out, o + 16, entry)
    fixed = 112 if plus else 96
    if plus:
        struct.pack_into("<Q", out, o + 24, 0x140000000)
    else:
        struct.pack_into("<I", out, o + 28, 0x400000)
    struct.pack_into("<I", out, o + fixed - 4, 16)
    by_name = {p[0]: p for p in placed}
    for index, (section, offset, size) in directories.items():
        struct.pack_into("<II", out, o + fixed + 8 * index, by_name[section][3] + offset, size)
    table = o + optional_size
    for i, (name, data, virtual_size, rva, raw, flags) in enumerate(placed):
        struct.pack_into("<8sIIIIIIHHI", out, table + 40 * i, name.encode(), virtual_size, rva, len(data), raw,
                         0, 0, 0, 0, flags)
    for p in placed:
        out += p[1]
    return bytes(out), by_name


def resources(tree, section_rva):
    """A resource section: `tree` maps a type to {id: data}, each in language 0x409."""
    tables, entries, blobs = bytearray(), [], bytearray()
    types = sorted(tree)
    # Directory tables first: the root, each type's table, then each id's language table.
    def table(count):
        return struct.pack("<IIHHHH", 0, 0, 0, 0, 0, count)
    ids = [(t, i) for t in types for i in sorted(tree[t])]
    root_size = 16 + 8 * len(types)
    type_at, at = {}, root_size
    for t in types:
        type_at[t] = at
        at += 16 + 8 * len(tree[t])
    language_at = {}
    for key in ids:
        language_at[key] = at
        at += 16 + 8
    entry_at = {key: at + 16 * n for n, key in enumerate(ids)}
    data_start = at + 16 * len(ids)
    tables += table(len(types))
    for t in types:
        tables += struct.pack("<II", t, 0x80000000 | type_at[t])
    for t in types:
        tables += table(len(tree[t]))
        for i in sorted(tree[t]):
            tables += struct.pack("<II", i, 0x80000000 | language_at[(t, i)])
    for key in ids:
        tables += table(1) + struct.pack("<II", 0x409, entry_at[key])
    for key in ids:
        data = tree[key[0]][key[1]]
        entries.append(struct.pack("<IIII", section_rva + data_start + len(blobs), len(data), 0, 0))
        blobs += data + bytes(-len(data) % 8)
    return bytes(tables) + b"".join(entries) + bytes(blobs)


def version_node(key, value=b"", text=False, children=()):
    head = key.encode("utf-16-le") + b"\0\0"
    body = bytearray(6) + head
    body += bytes(-len(body) % 4) + value
    for child in children:
        body += bytes(-len(body) % 4) + child
    value_length = len(value) // 2 if text else len(value)
    struct.pack_into("<HHH", body, 0, len(body), value_length, 1 if text else 0)
    return bytes(body)


def version_data(company, product):
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x10000, 0x10002, 0x30004, 0x10002, 0x30004, 0x3F, 0, 4, 1, 0, 0, 0)
    strings = [version_node(k, v.encode("utf-16-le") + b"\0\0", text=True)
               for k, v in (("CompanyName", company), ("ProductName", product)) if v is not None]
    table = version_node("040904b0", children=strings)
    return version_node("VS_VERSION_INFO", fixed, children=[version_node("StringFileInfo", children=[table])])


def bitmap_image(size=1):
    """A 32-bit icon image: BITMAPINFOHEADER (height doubled for the mask), pixels, mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + bytes(4 * size * size) + bytes(4 * size)


PNG = (b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0) +
       bytes(4) + bytes(12) + b"IEND" + bytes(4))


def group_icon(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    for n, image in enumerate(images, start=1):
        out += struct.pack("<BBBBHHIH", 1, 1, 0, 0, 1, 32, len(image), n)
    return out


def program(machine=0x8664, company="Acme Ltd.", product="Tool", icons=(bitmap_image(),), manifest=None):
    rsrc_rva = 0x2000
    tree = {16: {1: version_data(company, product)}}
    if manifest is not None:
        tree[24] = {1: manifest}
    if icons:
        tree[3] = {n: image for n, image in enumerate(icons, start=1)}
        tree[14] = {1: group_icon(icons)}
    rsrc = resources(tree, rsrc_rva)
    image, _ = pe([(".text", b"\xc3", None, 0x60000020), (".rsrc", rsrc, None, 0x40000040)],
                  {2: (".rsrc", 0, len(rsrc))}, machine=machine)
    return image


def icon_file(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for image in images:
        out += struct.pack("<BBBBHHII", 1, 1, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def small_frame(content, checksum=None):
    """attached_data.frame's raw blocks in a frame that states its content size as one
    segment, so that the decoder's buffer is the content's size, not a 2^27-byte window:
    a window that large costs the sanitizer a tenth of a second at every run."""
    raw = attached_data.frame(content, checksum=checksum)
    descriptor = 0x80 | 0x20 | (raw[4] & 0x04)  # a 4-byte content size, single segment
    return raw[:4] + bytes([descriptor]) + struct.pack("<I", len(content)) + raw[6:]


def small_block(records, checksum=None):
    return attached_data.block(small_frame(attached_data.record_stream(records), checksum))[0]


def utf16z(text, units):
    return text.encode("utf-16-le").ljust(2 * units, b"\0")


def index_of(records):
    out = b""
    for name, content in records:
        out += name.encode("utf-16-le") + b"\0\0" + struct.pack("<QI", len(content), attached_data.file_crc(content))
    return out + b"\0\0"


def launcher(records, relocations=True, template=False):
    """A launcher as the tool writes one, or with `template` an image the writer takes as its
    template (a graphical program that names its two entry points): code, the launcher data
    section with its values, attached data and index, a resource section and base
    relocations."""
    block = small_block(records, checksum="right")
    index = index_of(records)
    header = (b"PAXOLT\0\1" + struct.pack("<QQ", len(block), len(index)) + utf16z("Acme", 256) +
              utf16z("Tool", 256) + utf16z("1.0.0.0", 64) + utf16z("{CACHE_DIR}\\Acme\\Tool\\1.0.0.0", 4096))
    header = header.ljust(0x2498, b"\0") + (struct.pack("<II", 0x1000, 0x1000) if template else b"")
    data = header.ljust(0x3000, b"\0") + block + index
    sections = [(".text", b"\xc3", None, 0x60000020), (".paxolt", data, None, 0x40000040)]
    directories = {}
    rsrc = resources({24: {1: b"<assembly/>"}}, 0x1000 + align(len(data), 0x1000) + 0x1000)
    sections.append((".rsrc", rsrc, None, 0x40000040))
    directories[2] = (".rsrc", 0, len(rsrc))
    if relocations:
        reloc = struct.pack("<IIHH", 0x1000, 12, 0xA000, 0)
        sections.append((".reloc", reloc, None, 0x42000040))
        directories[5] = (".reloc", 0, len(reloc))
    return pe(sections, directories, subsystem=2 if template else 3, entry=0x1000 if template else 0)[0]


def zstd_block(records):
    stream = attached_data.record_stream(records)
    frame = subprocess.run(["zstd", "-19", "--check", "-q", "-c"], input=stream, capture_output=True,
                           check=True).stdout
    return attached_data.block(frame)[0]


RECORDS = [("app.exe", b"MZ" + bytes(30)), ("données\\日本.dll", b"x" * 40), ("empty.txt", b"")]


# A manifest with its trustInfo's attributes and first children put in for %s.
MANIFEST = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            b'<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">\n'
            b"  <trustInfo %s</requestedPrivileges></security></trustInfo>\n</assembly>\n")


def seeds():
    return {
        "pe_image": {"x64": program(), "x86": program(machine=0x14C), "launcher": launcher(RECORDS[:1])},
        "executable_identity": {
            "bitmap-icon": program(),
            "png-and-bitmap": program(icons=(bitmap_image(), PNG)),
            "no-company": program(company=None, icons=()),
            "x86": program(machine=0x14C, company="Foo Corp.", product="Grüße"),
            "manifest": program(icons=(), manifest=MANIFEST % b'xmlns="urn:schemas-microsoft-com:asm.v3"><security>'
                                b'<requestedPrivileges><requestedExecutionLevel level="highestAvailable"/>'),
        },
        "icon_file": {"bitmap.ico": icon_file([bitmap_image()]), "two.ico": icon_file([bitmap_image(2), PNG])},
        "block": {
            "raw": small_block(RECORDS),
            "raw-checksum": small_block(RECORDS[:1], checksum="right"),
            "compressed": zstd_block(RECORDS + [("a\\b\\c.txt", b"abc" * 20)]),
            "empty": small_block([]),
        },
        "launcher": {"launcher": launcher(RECORDS), "no-relocations": launcher(RECORDS[:1], relocations=False)},
        "launcher_image": {"template": launcher([], template=True),
                           "no-relocations": launcher([], relocations=False, template=True)},
        "path_spec": {
            "default": b"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}\0Acme\0Tool\0" b"1.2.3.4",
            "drive": b"C:\\Apps\\{product}\\{RANDOM}\0Acme Ltd.\0Tool\0" b"1.0.0.0",
            "long-path": b"\\\\?\\D:\\x\\{PID}-{TIME_US}\0A\0B\0" b"0.0.0.1",
            "home": "{HOME}/../Grüße/{FILE_VERSION}\0Acme\0日本\0" "65535.0.0.0".encode(),
            "run-scoped": b"{TEMP}\\{PROGRAM_BASE}.{TIME}\\{PRODUCT_VERSION}\0\0\0",
        },
        "record_names": {
            "plain": b"bin/app.exe",
            "unicode": "données/日本/😀.txt".encode(),
            "device": b"data/Nul.txt",
            "short": b"ALONGF~1.TXT",
            "utf16": "sub\\CON .txt".encode("utf-16-le"),
            "climbing": b"a/../b",
        },
        "app_folder": {
            "plain": b"app.exe\nbin/tool.dll\nreadme.txt",
            "case": b"app.exe\nReadme.txt\nREADME.TXT",
            "short-name": b"app.exe\nalongfilename.txt\nalon~lfq.txt",
            "folder-and-file": b"bin/app.exe\nlib\nLIB/x.dll",
        },
        "execution_level": {
            "visual-studio": (MANIFEST % b'xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges>'
                              b'<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>'),
            "prefixed": (b'<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">'
                         b'<ms_asmv2:trustInfo xmlns:ms_asmv2="urn:schemas-microsoft-com:asm.v2"><ms_asmv2:security>'
                         b"<ms_asmv2:requestedPrivileges><ms_asmv2:requestedExecutionLevel level='highestAvailable' "
                         b"uiAccess='true'></ms_asmv2:requestedExecutionLevel></ms_asmv2:requestedPrivileges>"
                         b"</ms_asmv2:security></ms_asmv2:trustInfo></assembly>"),
            "utf16": b"\xff\xfe" + (MANIFEST % b'xmlns="urn:schemas-microsoft-com:asm.v3"><security>'
                                     b'<requestedPrivileges><requestedExecutionLevel level="asInvoker"/>')
            .decode().encode("utf-16-le"),
            "malformed": b"<assembly><!-- x --><trustInfo a='&amp;&#x41;'></assembly>",
        },
        "text_encoding": {
            "ascii": b"Acme Tool",
            "mixed": "Grüße 日本 😀".encode(),
            "utf16": "Grüße 😀".encode("utf-16-le") + b"\x00\xd8" + b"\x00\xdc\x41\x00",
            "invalid": b"\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xe2\x82",
        },
    }


def main():
    root = os.path.join(HERE, "corpus")
    shutil.rmtree(root, ignore_errors=True)
    for target, files in seeds().items():
        os.makedirs(os.path.join(root, target))
        for name, data in files.items():
            with open(os.path.join(root, target, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
