"""Small PE32+ images for the tool's tests: a Windows console program that never runs, with
the resources a test asks for (version data in any languages, icon groups) and as many
empty sections as it asks for. Written by hand, so that a test can give the tool what no
compiler would: strings in several languages, names that are no folder names, an icon
image referenced thousands of times, tens of thousands of sections.
"""
import struct

FILE_ALIGNMENT = 0x200
SECTION_ALIGNMENT = 0x1000
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
# A 1x1 32-bit bitmap icon image: BITMAPINFOHEADER (height doubled for the mask), one
# pixel, one row of mask.
TINY_ICON = struct.pack("<IiiHHIIiiII", 40, 1, 2, 1, 32, 0, 8, 0, 0, 0, 0) + b"\x00\x00\xff\xff" + bytes(4)


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def version_node(key, value=b"", value_length=0, text=False, children=()):
    """One node of the version data: wLength, wValueLength, wType, the key, then the value
    and the children, each on a 32-bit boundary."""
    body = struct.pack("<HHH", 0, value_length, 1 if text else 0) + key.encode("utf-16-le") + b"\0\0"
    body += bytes(align(len(body), 4) - len(body)) + value
    for child in children:
        body += bytes(align(len(body), 4) - len(body)) + child
    return struct.pack("<H", len(body)) + body[2:]


def version_data(version=(1, 0, 0, 0), tables=(), file_version=None):
    """VS_VERSION_INFO: the fixed file info with `version` as product version and as file
    version unless `file_version` gives another, and one string table per (key, {name:
    value}) in `tables`, such as ("040904B0", {...})."""
    fv = version if file_version is None else file_version
    high, low = version[0] << 16 | version[1], version[2] << 16 | version[3]
    file_high, file_low = fv[0] << 16 | fv[1], fv[2] << 16 | fv[3]
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x10000, file_high, file_low, high, low, 0x3F, 0, 0x40004, 1, 0, 0, 0)
    string_tables = []
    for table_key, strings in tables:
        nodes = [version_node(name, value.encode("utf-16-le", "surrogatepass") + b"\0\0", len(value) + 1, True)
                 for name, value in strings.items()]
        string_tables.append(version_node(table_key, text=True, children=nodes))
    children = [version_node("StringFileInfo", text=True, children=string_tables)] if tables else []
    translations = b"".join(struct.pack("<HH", int(key[:4], 16), int(key[4:], 16)) for key, _ in tables)
    children.append(version_node("VarFileInfo", text=True,
                                 children=[version_node("Translation", translations, len(translations))]))
    return version_node("VS_VERSION_INFO", fixed, len(fixed), children=children)


def group_icon(entries):
    """RT_GROUP_ICON data: entries of (icon id, image bytes) as a 32-bit 1x1 image."""
    out = struct.pack("<HHH", 0, 1, len(entries))
    for icon_id, image in entries:
        out += struct.pack("<BBBBHHIH", 1, 1, 0, 0, 1, 32, len(image), icon_id)
    return out


def resource_section(resources, rva):
    """The .rsrc bytes for {type: {id: {language: data}}}, placed at `rva`. The data are
    bytes, or (RVA, size) for a data entry that points wherever a test wants."""
    tables = bytearray()
    data_entries = []  # (offset of the data entry in `tables`, bytes)

    def table(entries):
        at = len(tables)
        tables.extend(struct.pack("<IIHHHH", 0, 0, 0, 0, 0, len(entries)))
        tables.extend(bytes(8 * len(entries)))
        return at

    root = table(sorted(resources))
    for i, kind in enumerate(sorted(resources)):
        names = resources[kind]
        name_table = table(sorted(names))
        struct.pack_into("<II", tables, root + 16 + 8 * i, kind, 0x80000000 | name_table)
        for k, name in enumerate(sorted(names)):
            languages = names[name]
            language_table = table(sorted(languages))
            struct.pack_into("<II", tables, name_table + 16 + 8 * k, name, 0x80000000 | language_table)
            for m, language in enumerate(sorted(languages)):
                data_entries.append((language_table + 16 + 8 * m, language, languages[language]))
    entries_start = len(tables)
    blob = bytearray()
    data_start = entries_start + 16 * len(data_entries)
    entry_bytes = bytearray()
    for slot, language, data in data_entries:
        struct.pack_into("<II", tables, slot, language, entries_start + len(entry_bytes))
        if isinstance(data, tuple):
            entry_bytes += struct.pack("<IIII", data[0], data[1], 0, 0)
            continue
        offset = align(data_start + len(blob), 8)
        blob.extend(bytes(offset - data_start - len(blob)))
        entry_bytes += struct.pack("<IIII", rva + offset, len(data), 0, 0)
        blob.extend(data)
    return bytes(tables + entry_bytes + blob)


def image(resources=None, extra_sections=0):
    """A PE32+ console program whose only data is its resources, after `extra_sections`
    empty sections."""
    section_count = extra_sections + 1
    header_end = 0x40 + 4 + 20 + 240 + 40 * section_count
    size_of_headers = align(header_end, FILE_ALIGNMENT)
    rva = align(size_of_headers, SECTION_ALIGNMENT)
    table = bytearray()
    for i in range(extra_sections):
        table += struct.pack("<8sIIIIIIHHI", b".e%d" % (i % 1000000), SECTION_ALIGNMENT, rva, 0, 0, 0, 0, 0, 0,
                             0x40000040)
        rva += SECTION_ALIGNMENT
    rsrc = resource_section(resources or {}, rva)
    raw = align(len(rsrc), FILE_ALIGNMENT)
    table += struct.pack("<8sIIIIIIHHI", b".rsrc", len(rsrc), rva, raw, size_of_headers, 0, 0, 0, 0, 0x40000040)
    size_of_image = align(rva + len(rsrc), SECTION_ALIGNMENT)
    dos = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40)
    coff = struct.pack("<HHIIIHH", 0x8664, section_count, 0, 0, 0, 240, 0x22)
    optional = struct.pack("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", 0x20B, 14, 0, 0, raw, 0, 0, 0, 0x140000000,
                           SECTION_ALIGNMENT, FILE_ALIGNMENT, 6, 0, 0, 0, 6, 0, 0, size_of_image, size_of_headers,
                           0, 3, 0x8160, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    directories = bytearray(16 * 8)
    struct.pack_into("<II", directories, 2 * 8, rva, len(rsrc))
    headers = dos + b"PE\0\0" + coff + optional + bytes(directories) + bytes(table)
    return headers + bytes(size_of_headers - len(headers)) + rsrc + bytes(raw - len(rsrc))


def program(tables=(), version=(1, 0, 0, 0), icon=False, extra_sections=0, manifest=None, file_version=None):
    """A program with version data (string tables as version_data takes them; None for no
    version data at all), with `icon` a one-image icon group, and with `manifest` (bytes)
    that as its RT_MANIFEST 1."""
    resources = {}
    if manifest is not None:
        resources[RT_MANIFEST] = {1: {0x409: manifest}}
    if tables is not None:
        resources[RT_VERSION] = {1: {0x409: version_data(version, tables, file_version)}}
    if icon:
        resources[RT_ICON] = {1: {0x409: TINY_ICON}}
        resources[RT_GROUP_ICON] = {1: {0x409: group_icon([(1, TINY_ICON)])}}
    return image(resources, extra_sections)
