#!/usr/bin/python3
"""Launcher images the writer must refuse: the real launcher image with one field patched
per case, found through an independent PE reader (Debian's python3-pefile). Each case
builds a launcher from a ready block with the patched image and expects the exact refusal,
status 1, nothing on standard output and nothing left behind. The untouched image, patched
nowhere, must build.
Usage: image_cases.py PAXOLT SHARE
"""
import os
import shutil
import subprocess
import sys

import pefile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import attached_data  # noqa: E402
import launcher_data  # noqa: E402
import small_pe  # noqa: E402
import tool_runs  # noqa: E402

PAXOLT, SHARE = (os.path.abspath(a) for a in sys.argv[1:3])
TEMPLATE = open(os.path.join(SHARE, "launcher.exe"), "rb").read()
PE = pefile.PE(data=TEMPLATE)
SECTIONS = {s.Name.rstrip(b"\0").decode(): s for s in PE.sections}
DATA = SECTIONS[launcher_data.SECTION.decode()]
BEFORE_DATA = PE.sections[PE.sections.index(DATA) - 1]
RELOC = SECTIONS[".reloc"]
DIRECTORIES = PE.OPTIONAL_HEADER.DATA_DIRECTORY
BLOCK = attached_data.block(attached_data.frame(attached_data.record_stream([("app.exe", small_pe.program())])))[0]
BUILD = ["build", "--attached-data", "b.block", "-o", "out/l.exe", "--launcher-dir", "share",
         "--company", "A", "--product", "B", "--version", "1.0.0.0"]
FOUR_GIB = 1 << 32


def page_up(value):
    return (value + 0xFFF) & ~0xFFF


def at(structure, field):
    return structure.get_field_absolute_offset(field)


def patch(*fields):
    """The template with each (offset, value[, size]) written little-endian; a value that is
    bytes is written as it is."""
    def patched():
        image = bytearray(TEMPLATE)
        for offset, value, *size in fields:
            data = value if isinstance(value, bytes) else value.to_bytes(size[0] if size else 4, "little")
            image[offset:offset + len(data)] = data
        return {0: bytes(image)}
    return patched


def launcher_data_far_away():
    """The launcher data section's raw data moved past 64 MiB, the file sparse up to it."""
    far = 64 << 20 | 0x200
    image = patch((at(DATA, "PointerToRawData"), far))()[0]
    return {0: image, far: TEMPLATE[DATA.PointerToRawData:DATA.PointerToRawData + DATA.SizeOfRawData]}


def data_at(address):
    """The launcher data section moved up to `address`, the section before it grown to meet it."""
    return patch((at(BEFORE_DATA, "Misc_VirtualSize"), address - BEFORE_DATA.VirtualAddress),
                 (at(DATA, "VirtualAddress"), address))


def relocation_blocks_touching_data():
    """The first relocation block's page moved to the launcher data section's first page."""
    return patch((PE.get_offset_from_rva(DIRECTORIES[5].VirtualAddress), DATA.VirtualAddress))()


def filled_gap_after_section_table():
    """A byte where the written section table needs one more entry."""
    return patch((at(PE.sections[-1], "Name") + 40, b"x"))()


def sizes_of_a_good_build():
    """The launcher data and resource sections' sizes in a launcher of this block."""
    with tool_runs.case_folder() as root:
        prepare(root, {0: TEMPLATE})
        result = run(root)
        assert result.returncode == 0, result.stderr
        written = pefile.PE(os.path.join(root, "out", "l.exe"))
        sizes = {s.Name.rstrip(b"\0").decode(): s.Misc_VirtualSize for s in written.sections}
        written.close()
        return sizes[launcher_data.SECTION.decode()], sizes[".rsrc"]


def prepare(root, pieces):
    shutil.copytree(SHARE, os.path.join(root, "share"))
    with open(os.path.join(root, "share", "launcher.exe"), "wb") as f:
        f.truncate(0)
        for offset, data in sorted(pieces.items()):
            f.seek(offset)
            f.write(data)
    with open(os.path.join(root, "b.block"), "wb") as f:
        f.write(BLOCK)


def run(root):
    return subprocess.run([PAXOLT] + BUILD, cwd=root, env=tool_runs.environment(root), capture_output=True, text=True,
                          timeout=300)


DATA_SIZE, RESOURCE_SIZE = sizes_of_a_good_build()
TOO_LARGE = f"the attached data ({len(BLOCK)} bytes) is too large for a Windows image"
NOT_USABLE = "paxolt: 'share/launcher.exe' is not a usable launcher image: "
optional = PE.OPTIONAL_HEADER
CASES = [
    # what, patched image, stderr after "paxolt: " (a reason alone follows NOT_USABLE)
    ("no PE signature", patch((PE.DOS_HEADER.e_lfanew, b"PX")), "it has no PE header"),
    ("file alignment below 512", patch((at(optional, "FileAlignment"), 0x100)),
     "its section or file alignment is not one the writer supports"),
    ("section alignment below a page", patch((at(optional, "SectionAlignment"), 0x200),
                                             (at(optional, "FileAlignment"), 0x200)),
     "its section or file alignment is not one the writer supports"),
    ("a COFF symbol table", patch((at(PE.FILE_HEADER, "PointerToSymbolTable"), 0x1000)),
     "it is not stripped (it has a COFF symbol table)"),
    ("no base relocation directory", patch((at(optional, "NumberOfRvaAndSizes"), 5)),
     "it has too few data directories"),
    ("no launcher data section", patch((at(DATA, "Name"), b".paxolx")),
     "it has 0 launcher data sections (.paxolt), not one"),
    ("two launcher data sections", patch((at(BEFORE_DATA, "Name"), b".paxolt\0")),
     "it has 2 launcher data sections (.paxolt), not one"),
    ("another section after the launcher data", patch((at(RELOC, "Name"), b".other\0\0")),
     "its section '.other' follows .paxolt (only .rsrc and .reloc may)"),
    ("launcher data of another layout", patch((DATA.PointerToRawData + 7, 0xFF, 1)),
     "its .paxolt section is not a launcher data section of this layout"),
    ("launcher data smaller than its fixed part",
     patch((at(DATA, "Misc_VirtualSize"), launcher_data.LAYOUT["ATTACHED_OFFSET"] - 1)),
     "its .paxolt section is not a launcher data section of this layout"),
    ("launcher data past 64 MiB in the file", launcher_data_far_away, "it is far too large for a launcher image"),
    ("a console program", patch((at(optional, "Subsystem"), 3, 2)),
     "it is not a graphical program that starts at the entry point its .paxolt section names"),
    ("an entry point the launcher data does not name",
     patch((at(optional, "AddressOfEntryPoint"), optional.AddressOfEntryPoint + 1)),
     "it is not a graphical program that starts at the entry point its .paxolt section names"),
    ("a console entry point in data, not code",
     patch((DATA.PointerToRawData + launcher_data.LAYOUT["CONSOLE_ENTRY_OFFSET"], SECTIONS[".rdata"].VirtualAddress)),
     "the console entry point its .paxolt section names is not in its code"),
    ("a section one page off",
     patch((at(SECTIONS[".data"], "VirtualAddress"), SECTIONS[".data"].VirtualAddress + 0x1000)),
     "its section '.data' does not lie where the loader requires"),
    ("raw data out of file order", patch((at(SECTIONS[".data"], "PointerToRawData"), 0x200)),
     "its section '.data' does not lie where the loader requires"),
    ("debug data inside the launcher data section", patch((at(DIRECTORIES[6], "VirtualAddress"), DATA.VirtualAddress),
                                                           (at(DIRECTORIES[6], "Size"), 0x1C)),
     "its data directory 6 (debug data) does not lie inside a section the writer keeps or rebuilds"),
    ("imports past the end of their section", patch((at(DIRECTORIES[1], "Size"), 0x10000)),
     "its data directory 1 (imports) does not lie inside a section the writer keeps or rebuilds"),
    ("relocations past the end of the file", patch((at(RELOC, "PointerToRawData"), 0x10000000)),
     "its base relocations lie outside its file"),
    ("relocations that fix up the launcher data", relocation_blocks_touching_data,
     "its base relocations are damaged or fix up the sections that move"),
    ("a .reloc section that maps more than its raw data",
     patch((at(RELOC, "Misc_VirtualSize"), RELOC.SizeOfRawData + 1)),
     "its .reloc section has less raw data than it maps"),
    ("no free room after the section table", filled_gap_after_section_table,
     "its headers have no room for another section header"),
    ("an empty relocation directory over a .reloc past the file",
     patch((at(DIRECTORIES[5], "Size"), 0), (at(RELOC, "PointerToRawData"), 0x10000000)),
     "its .reloc section lies outside the file"),
    # The written launcher's RVAs must stay below 4 GiB at each section it places.
    ("launcher data that would end past 4 GiB", data_at(FOUR_GIB - 0x1000), None, TOO_LARGE),
    ("resources that would end past 4 GiB", data_at(FOUR_GIB - 0x1000 - page_up(DATA_SIZE)), None,
     "the resources are too large for a Windows image"),
    ("relocations that would end past 4 GiB",
     data_at(FOUR_GIB - 0x1000 - page_up(RESOURCE_SIZE) - page_up(DATA_SIZE)), None, TOO_LARGE),
]


def run_case(case, root):
    _, make, reason, *message = case
    prepare(root, make())
    expected = NOT_USABLE + reason + "\n" if reason else "paxolt: " + message[0] + "\n"
    return tool_runs.problems(run(root), root, 1, expected)


def main():
    failures = tool_runs.run_cases(CASES, run_case)
    print(f"{len(CASES) - failures} of {len(CASES)} cases passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
