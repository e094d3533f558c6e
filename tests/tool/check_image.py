#!/usr/bin/python3
"""Checks launchers written by `paxolt build` with an independent PE reader (pefile), for
the rules Windows' own loader enforces, which Wine does not: a launcher that passes here
and runs under Wine should load on Windows too.

Usage: check_image.py LAUNCHER.exe [more.exe ...]
Prints one line per problem and exits 1 when there is any; prints one summary line per
launcher and exits 0 otherwise. Run it with Debian's /usr/bin/python3 and python3-pefile.
"""
import os
import re
import struct
import sys
import xml.dom.minidom

import pefile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from launcher_data import LAYOUT, MAGIC as DATA_MAGIC, SECTION as DATA_SECTION  # noqa: E402

PAGE = 0x1000
ATTACHED_OFFSET = LAYOUT["ATTACHED_OFFSET"]
SIZE_OFFSET = LAYOUT["SIZE_OFFSET"]
INDEX_SIZE_OFFSET = LAYOUT["INDEX_SIZE_OFFSET"]
DATA_STRINGS = [(name.lower().replace("_", " "), LAYOUT[name + "_OFFSET"], LAYOUT[name + "_UNITS"])
                for name in ("PATH_SPEC", "COMPANY", "PRODUCT", "VERSION")]
# DLLs that every Windows from 7 on has; anything else the launcher would have to bring.
SYSTEM_DLLS = {"kernel32.dll", "ntdll.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll",
               "ole32.dll", "oleaut32.dll", "msvcrt.dll", "shlwapi.dll", "comctl32.dll", "version.dll",
               "ws2_32.dll", "bcrypt.dll", "crypt32.dll", "userenv.dll"}
VERSION_KEYS = ["CompanyName", "FileDescription", "FileVersion", "ProductName", "ProductVersion"]
RT_ICON = pefile.RESOURCE_TYPE["RT_ICON"]
RT_GROUP_ICON = pefile.RESOURCE_TYPE["RT_GROUP_ICON"]
RT_VERSION = pefile.RESOURCE_TYPE["RT_VERSION"]
RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]
LANGUAGE = 0x409


# Windows takes the superscripts ¹ ² ³ as digits of COM and LPT names too.
DEVICES = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"} | {f"{d}{i}" for d in ("COM", "LPT")
                                                               for i in "123456789¹²³"}


def folder_name(text):
    """A company or product as the launcher's keys give it when the application's own text
    is no folder name: reserved characters as '_', no trailing dots or spaces, a device
    name behind a '_'."""
    name = "".join("_" if ord(c) < 0x20 or c in '<>:"/\\|?*' else c for c in text).rstrip(". ")
    return "_" + name if name.split(".")[0].rstrip(" ").upper() in DEVICES else name


def align_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def section_name(section):
    return section.Name.rstrip(b"\0").decode("ascii", "replace")


def mapped_size(section):
    return section.Misc_VirtualSize or section.SizeOfRawData


def version_text(value):
    """A version string as pefile gives it: UTF-8 bytes, each surrogate of a character
    beyond U+FFFF written as a \\uXXXX escape."""
    text = re.sub(r"\\u(d[89a-f][0-9a-f]{2})", lambda match: chr(int(match.group(1), 16)), value.decode("utf-8"))
    return text.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "replace")


def check_layout(pe, file_size, problems):
    """Headers, section table and data directories, as the loader checks them."""
    header = pe.OPTIONAL_HEADER
    file_alignment, section_alignment = header.FileAlignment, header.SectionAlignment
    sections = pe.sections
    if not sections:
        problems.append("no sections")
        return
    table_end = sections[-1].get_file_offset() + sections[-1].sizeof()
    raw_starts = [s.PointerToRawData for s in sections if s.SizeOfRawData]
    if header.SizeOfHeaders % file_alignment or header.SizeOfHeaders < table_end \
            or (raw_starts and header.SizeOfHeaders > min(raw_starts)):
        problems.append(f"SizeOfHeaders 0x{header.SizeOfHeaders:x} is wrong: the section table ends at "
                        f"0x{table_end:x}, the first raw data starts at 0x{min(raw_starts, default=0):x}")

    expected_address = align_up(header.SizeOfHeaders, section_alignment)
    raw_ranges = []
    for section in sections:
        name = section_name(section)
        if section.VirtualAddress != expected_address:
            problems.append(f"section {name} at RVA 0x{section.VirtualAddress:x}, expected 0x{expected_address:x} "
                            "(sections must follow one another in memory)")
        expected_address = align_up(section.VirtualAddress + mapped_size(section), section_alignment)
        if section.SizeOfRawData % file_alignment or section.PointerToRawData % file_alignment:
            problems.append(f"section {name}: raw pointer 0x{section.PointerToRawData:x} or size "
                            f"0x{section.SizeOfRawData:x} is not a multiple of FileAlignment 0x{file_alignment:x}")
        if section.SizeOfRawData:
            start, end = section.PointerToRawData, section.PointerToRawData + section.SizeOfRawData
            if start < header.SizeOfHeaders or end > file_size:
                problems.append(f"section {name}: raw data 0x{start:x}-0x{end:x} outside the file's sections area")
            raw_ranges.append((start, end, name))
    raw_ranges.sort()
    for (_, end, first), (start, _, second) in zip(raw_ranges, raw_ranges[1:]):
        if start < end:
            problems.append(f"sections {first} and {second} overlap in the file")
    if header.SizeOfImage != expected_address:
        problems.append(f"SizeOfImage 0x{header.SizeOfImage:x}, expected 0x{expected_address:x}")

    for index, directory in enumerate(header.DATA_DIRECTORY):
        # The certificate table is the one directory that holds a file offset, not an RVA.
        if directory.Size == 0 or index == pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]:
            continue
        start, end = directory.VirtualAddress, directory.VirtualAddress + directory.Size
        if not any(s.VirtualAddress <= start and end <= s.VirtualAddress + mapped_size(s) for s in sections):
            problems.append(f"data directory {directory.name} 0x{start:x}-0x{end:x} is not inside one section")

    if header.DllCharacteristics & pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"] \
            and not hasattr(pe, "DIRECTORY_ENTRY_BASERELOC"):
        problems.append("dynamic base without base relocations")


def check_checksum(data, problems):
    # generate_checksum() sums what pefile writes back from what it parsed, and it writes
    # version strings beyond U+FFFF back wrongly; with the headers alone it writes the file as it is.
    pe = pefile.PE(data=data, fast_load=True)
    expected = pe.generate_checksum()
    if pe.OPTIONAL_HEADER.CheckSum != expected:
        problems.append(f"checksum 0x{pe.OPTIONAL_HEADER.CheckSum:08x}, expected 0x{expected:08x}")


def launcher_strings(pe, problems):
    """The launcher data section's values, or None when it is missing or malformed."""
    found = [s for s in pe.sections if s.Name.rstrip(b"\0") == DATA_SECTION]
    if len(found) != 1:
        problems.append(f"{len(found)} .paxolt sections, expected 1")
        return None
    section = found[0]
    if (section.PointerToRawData + ATTACHED_OFFSET) % PAGE:
        problems.append(f"the attached data starts at file offset 0x{section.PointerToRawData + ATTACHED_OFFSET:x}, "
                        "not on a page")
    header = section.get_data(length=ATTACHED_OFFSET)
    if len(header) < ATTACHED_OFFSET or header[:len(DATA_MAGIC)] != DATA_MAGIC:
        problems.append(".paxolt does not start with the launcher data magic")
        return None
    (attached_size,) = struct.unpack_from("<Q", header, SIZE_OFFSET)
    (index_size,) = struct.unpack_from("<Q", header, INDEX_SIZE_OFFSET)
    if section.Misc_VirtualSize != ATTACHED_OFFSET + attached_size + index_size:
        problems.append(f".paxolt VirtualSize 0x{section.Misc_VirtualSize:x} does not match attached_data_size "
                        f"{attached_size} and attached_index_size {index_size}")
    values = {}
    for name, offset, units in DATA_STRINGS:
        raw = header[offset:offset + 2 * units]
        end = next((i for i in range(0, len(raw), 2) if raw[i:i + 2] == b"\0\0"), None)
        if end is None or any(raw[end:]):
            problems.append(f".paxolt {name} is not NUL-terminated and zero-filled")
            return None
        values[name] = raw[:end].decode("utf-16-le", "replace")
    return values


def resource_types(pe):
    return pe.DIRECTORY_ENTRY_RESOURCE.entries if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE") else []


def resource_ids(pe, type_id):
    """{id: data} of the resources of one type, in language 0x409 only."""
    found = {}
    for type_entry in resource_types(pe):
        if type_entry.id != type_id:
            continue
        for entry in type_entry.directory.entries:
            for language in entry.directory.entries:
                if language.id == LANGUAGE:
                    found[entry.id] = pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)
    return found


def check_resource_tree(directory, path, problems):
    """Windows looks entries up by binary search: names first, then ids in ascending order."""
    named = [entry for entry in directory.entries if entry.name is not None]
    ids = [entry.id for entry in directory.entries if entry.name is None]
    if directory.entries[:len(named)] != named or ids != sorted(set(ids)):
        problems.append(f"resource directory {path or 'root'} is not sorted: names first, then ids ascending")
    for entry in directory.entries:
        where = f"{path}/{entry.name or entry.id}"
        if hasattr(entry, "directory"):
            check_resource_tree(entry.directory, where, problems)
        elif entry.data.struct.OffsetToData % 4:
            problems.append(f"resource {where} data at RVA 0x{entry.data.struct.OffsetToData:x} is not aligned")


def check_resources(pe, values, problems):
    if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        check_resource_tree(pe.DIRECTORY_ENTRY_RESOURCE, "", problems)
    manifests = resource_ids(pe, RT_MANIFEST)
    if 1 not in manifests:
        problems.append("no RT_MANIFEST 1 in language 0x409")
    else:
        try:
            levels = xml.dom.minidom.parseString(manifests[1]).getElementsByTagNameNS(
                "urn:schemas-microsoft-com:asm.v3", "requestedExecutionLevel")
            asked = [(e.getAttribute("level"), e.getAttribute("uiAccess")) for e in levels]
            if len(asked) != 1 or asked[0][0] not in ("asInvoker", "highestAvailable", "requireAdministrator") \
                    or asked[0][1] not in ("true", "false"):
                problems.append(f"the manifest asks for no one execution level Windows knows: {asked}")
        except Exception as error:  # the XML parser raises several kinds
            problems.append(f"the manifest is not well-formed XML: {error}")

    icons, groups = resource_ids(pe, RT_ICON), resource_ids(pe, RT_GROUP_ICON)
    if not groups:
        problems.append("no RT_GROUP_ICON")
    for group_id, group in groups.items():
        reserved, kind, count = struct.unpack_from("<HHH", group)
        if reserved != 0 or kind != 1 or count == 0 or len(group) != 6 + 14 * count:
            problems.append(f"RT_GROUP_ICON {group_id} has a malformed header")
            continue
        for i in range(count):
            size, icon_id = struct.unpack_from("<IH", group, 6 + 14 * i + 8)
            if icon_id not in icons:
                problems.append(f"RT_GROUP_ICON {group_id} names RT_ICON {icon_id}, which is missing")
            elif len(icons[icon_id]) != size:
                problems.append(f"RT_ICON {icon_id} holds {len(icons[icon_id])} bytes, its group says {size}")

    if 1 not in resource_ids(pe, RT_VERSION):
        problems.append("no RT_VERSION 1 in language 0x409")
        return
    fixed_infos = getattr(pe, "VS_FIXEDFILEINFO", [])
    if len(fixed_infos) != 1 or fixed_infos[0].Signature != 0xFEEF04BD:
        problems.append("the version data has no VS_FIXEDFILEINFO")
        return
    fixed = fixed_infos[0]
    strings, translations = {}, []
    for info in [item for block in getattr(pe, "FileInfo", []) for item in block]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                if table.LangID.upper() == b"040904B0":
                    strings.update({key.decode(): version_text(value) for key, value in table.entries.items()})
        elif info.Key == b"VarFileInfo":
            translations += [var.entry.get(b"Translation") for var in info.Var]
    if translations != ["0x0409 0x04b0"]:
        problems.append(f"VarFileInfo Translation is {translations}, expected 0x0409 0x04b0")
    if values is not None:
        expected = {"CompanyName": values["company"], "FileDescription": values["product"],
                    "FileVersion": values["version"], "ProductName": values["product"],
                    "ProductVersion": values["version"]}
        # The version data keeps the application's text where the launcher's keys had to
        # make a folder name of it.
        for key in VERSION_KEYS:
            found = strings.get(key)
            if found != expected[key] and (found is None or key == "FileVersion" or key == "ProductVersion"
                                           or folder_name(found) != expected[key]):
                problems.append(f"version string {key} is {found!r}, expected {expected[key]!r}")
        numbers = [int(n) for n in values["version"].split(".")] if values["version"].count(".") == 3 else None
        if numbers:
            high, low = numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3]
            if (fixed.FileVersionMS, fixed.FileVersionLS, fixed.ProductVersionMS, fixed.ProductVersionLS) \
                    != (high, low, high, low):
                problems.append("VS_FIXEDFILEINFO file or product version differs from " + values["version"])
    if (fixed.FileFlagsMask, fixed.FileOS, fixed.FileType, fixed.FileDateMS, fixed.FileDateLS) != \
            (0x3F, 0x40004, 1, 0, 0):
        problems.append("VS_FIXEDFILEINFO flags mask, OS, type or date is not 0x3F, VOS_NT_WINDOWS32, VFT_APP, 0")


def check_imports(pe, problems):
    entries = getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) + getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])
    for entry in entries:
        dll = entry.dll.decode("ascii", "replace").lower()
        if dll not in SYSTEM_DLLS and not dll.startswith("api-ms-win-"):
            problems.append(f"imports {dll}, which is no Windows system DLL")


def check(path):
    problems = []
    try:
        with open(path, "rb") as file:
            data = file.read()
        pe = pefile.PE(data=data)
    except (OSError, pefile.PEFormatError) as error:
        return [f"cannot load: {error}"], None
    problems += [f"pefile warns: {warning}" for warning in pe.get_warnings()]
    check_layout(pe, len(data), problems)
    values = launcher_strings(pe, problems)
    check_resources(pe, values, problems)
    check_imports(pe, problems)
    check_checksum(data, problems)
    return problems, values


def main():
    if len(sys.argv) < 2:
        print("usage: check_image.py LAUNCHER.exe [more.exe ...]", file=sys.stderr)
        return 2
    failed = False
    for path in sys.argv[1:]:
        problems, values = check(path)
        for problem in problems:
            print(f"{path}: {problem}")
        if problems:
            failed = True
        else:
            print(f"{path}: image checks passed ({values['product']} {values['version']})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
