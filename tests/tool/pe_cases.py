#!/usr/bin/python3
"""Launchers as `paxolt build` writes them, read back with an independent PE reader
(Debian's python3-pefile): the identity each carries (from the main executable's version
data and icon, from options, or guessed), the execution level its manifest asks for, the
structure Windows' loader checks (and a signature over it), a launcher with no content and
one over 100 MB, and the same bytes from the tool built for Windows.
Usage: pe_cases.py PAXOLT SHARE PROBE SAMPLE WINDOWS_PAXOLT WINE_RUN CHECK_IMAGE
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.dom.minidom
import zlib

import pefile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import attached_data  # noqa: E402
import launcher_data  # noqa: E402
import small_pe  # noqa: E402

PAXOLT, SHARE, PROBE, SAMPLE, WINDOWS_PAXOLT, WINE_RUN, CHECK_IMAGE = map(os.path.abspath, sys.argv[1:8])
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def paxolt(*args):
    """The tool's run, without the two lines that packing writes to a standard error that is
    no terminal (the tool's cases check those)."""
    result = subprocess.run([PAXOLT, *args, "--launcher-dir", SHARE] if args[0] == "build" else [PAXOLT, *args],
                            capture_output=True, text=True)
    result.stderr = re.sub(r"paxolt: packing \d+ files?, [^\n]*\npaxolt: packed \d+ files? into [^\n]*\n", "",
                           result.stderr, count=1)
    return result


def make_app(root, files):
    for name, source in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(source, bytes):
            with open(path, "wb") as f:
                f.write(source)
        else:
            shutil.copyfile(source, path)
    return root


def identity(path):
    """Company, product and version strings, and the icon images, as pefile reads them."""
    pe = pefile.PE(path)
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    icons = []
    resources = pe.DIRECTORY_ENTRY_RESOURCE.entries if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE") else []
    for kind in resources:
        if kind.id == pefile.RESOURCE_TYPE["RT_ICON"]:
            for entry in kind.directory.entries:
                data = entry.directory.entries[0].data.struct
                icons.append(pe.get_data(data.OffsetToData, data.Size))
    pe.close()
    return (strings.get("CompanyName"), strings.get("ProductName"), strings.get("ProductVersion")), icons


def ico_images(path):
    data = open(path, "rb").read()
    count = int.from_bytes(data[4:6], "little")
    images = []
    for i in range(count):
        entry = data[6 + 16 * i:22 + 16 * i]
        size, offset = int.from_bytes(entry[8:12], "little"), int.from_bytes(entry[12:16], "little")
        images.append(data[offset:offset + size])
    return images


def structure_ok(*launchers):
    result = subprocess.run(["/usr/bin/python3", CHECK_IMAGE, *launchers], capture_output=True, text=True)
    if result.returncode != 0:
        print(result.stdout + result.stderr)
    return result.returncode == 0


def run_launcher(path):
    result = subprocess.run([WINE_RUN, path], capture_output=True, text=True, timeout=600)
    return result.returncode, result.stdout.replace("\r", "")


def build_value(launcher):
    """{BUILD} of a launcher: the CRC-32 of its index, which follows its attached data."""
    pe = pefile.PE(launcher)
    section = next(s for s in pe.sections if s.Name.rstrip(b"\0") == launcher_data.SECTION)
    data = section.get_data()
    pe.close()
    size = int.from_bytes(data[launcher_data.LAYOUT["SIZE_OFFSET"]:][:8], "little")
    index_size = int.from_bytes(data[launcher_data.LAYOUT["INDEX_SIZE_OFFSET"]:][:8], "little")
    start = launcher_data.LAYOUT["ATTACHED_OFFSET"] + size
    return f"{zlib.crc32(data[start:start + index_size]):08x}"


def identities(work):
    default_icon = ico_images(os.path.join(SHARE, "paxolt.ico"))
    dotted = os.path.join(work, "dotted.exe")
    with open(dotted, "wb") as f:
        f.write(small_pe.program([("040904B0", {"CompanyName": "CloudBees, Inc.", "ProductName": "Jenkins"})],
                                 (2, 3, 4, 5), icon=True))
    cases = [
        # what, main executable, options, identity, icon images (None: the main executable's), warning
        # [, the folders it unpacks to when they are not the identity's]
        ("identity and icon from the version data", SAMPLE, [], ("Acme Tools", "Rocket", "2.3.4.5"), None, ""),
        ("options win over the version data", SAMPLE,
         ["--company", "Other Co", "--product", "Other", "--version", "9.8.7.6",
          "--icon", os.path.join(SHARE, "paxolt.ico")], ("Other Co", "Other", "9.8.7.6"), default_icon, ""),
        ("a program without version data: guessed, with a warning", PROBE, [], ("probe", "probe", "1.0.0.0"),
         default_icon,
         "paxolt: warning: 'probe.exe' has no version data: its company, product and version were guessed "
         "(probe, probe, 1.0.0.0); set them with --company, --product and --version\n"),
        ("a company name that is no folder name: kept as written in the version data", dotted, [],
         ("CloudBees, Inc.", "Jenkins", "2.3.4.5"), None,
         "paxolt: warning: 'dotted.exe' has version data whose company 'CloudBees, Inc.' is no folder name: the "
         "launcher unpacks to 'CloudBees, Inc' for {COMPANY}, and its version data keeps it as written (--company sets "
         "another)\n", ("CloudBees, Inc", "Jenkins", "2.3.4.5")),
    ]
    written = []
    for what, main, options, expected, icon, warning, *folders in cases:
        name = os.path.basename(main)
        # A name outside Latin-1 too: the tool for Windows must read it whole.
        app = make_app(os.path.join(work, f"app{len(written)}"),
                       {name: main, "data/notes.txt": b"notes", "données/日本 😀.txt": b"\xe6\x97\xa5"})
        out = os.path.join(work, f"identity{len(written)}.exe")
        result = paxolt("build", app, "--main", name, "-o", out, "--level", "3", *options)
        company, product, version = folders[0] if folders else expected
        check(result.returncode == 0 and result.stderr == warning, f"{what}: stderr {result.stderr!r}")
        kind = "gui" if main == PROBE else "console"
        build = build_value(out) if result.returncode == 0 else ""
        check(result.stdout == f"paxolt: wrote '{out}' (3 files, subsystem {kind}, execution level as-invoker); it unpacks to "
                               f"{{CACHE_DIR}}\\{company}\\{product}\\{version}-{build}\n", f"{what}: stdout {result.stdout!r}")
        if result.returncode != 0:
            continue
        strings, icons = identity(out)
        check(strings == expected, f"{what}: version data {strings}")
        want_icons = icon if icon is not None else identity(main)[1]
        check(icons == want_icons and icons, f"{what}: the icon's {len(icons)} images are the expected ones")
        written.append(out)
    check(structure_ok(*written), "the launchers pass the structural checks")
    if len(written) >= 3:
        builds = [build_value(launcher) for launcher in written[:3]]
        check(builds[0] == builds[1] != builds[2], f"the same files give the same build, other files another: {builds}")
    return written


def inspect(work, launcher):
    result = paxolt("inspect", launcher)
    notes_crc = zlib.crc32(b"notes")
    sample_size = os.path.getsize(SAMPLE)
    lines = result.stdout.splitlines()
    build = build_value(launcher)
    check(result.returncode == 0 and lines[:9] == [
        f"path spec  {{CACHE_DIR}}\\{{COMPANY}}\\{{PRODUCT}}\\{{VERSION}}-{build}", "company    Acme Tools",
        "product    Rocket", "version    2.3.4.5", f"build      {build}", "subsystem  console", "level      as-invoker",
        "older      versions removed once unused", "app        outlives a launcher that is ended"],
        f"inspect shows the values: {lines[:9]}")
    check(lines[9].startswith("index      ") and lines[9].endswith(" bytes"), f"the launcher has an index: {lines[9]}")
    check(lines[-3].split()[0] == str(sample_size) and lines[-3].endswith("  rocket.exe")
          and lines[-2] == f"{5:14}  {notes_crc:08x}  data\\notes.txt"
          and lines[-1].endswith("  donn\u00e9es\\\u65e5\u672c \U0001f600.txt"), f"inspect lists the files: {lines[-3:]}")
    bad = paxolt("inspect", PROBE)
    check(bad.returncode == 1 and bad.stdout == "", f"inspect refuses a program that is no launcher: {bad.stderr!r}")


def image_entries():
    """The C runtime's graphical and console entry points, as the launcher image names them."""
    pe = pefile.PE(os.path.join(SHARE, "launcher.exe"))
    section = next(s for s in pe.sections if s.Name.rstrip(b"\0") == launcher_data.SECTION)
    data = section.get_data()
    gui_at, console_at = launcher_data.LAYOUT["GUI_ENTRY_OFFSET"], launcher_data.LAYOUT["CONSOLE_ENTRY_OFFSET"]
    entries = {2: int.from_bytes(data[gui_at:gui_at + 4], "little"),
               3: int.from_bytes(data[console_at:console_at + 4], "little")}
    pe.close()
    return entries


def subsystems(work):
    """A launcher is the kind of program its main executable is, unless --subsystem says
    otherwise, and starts at the C runtime's entry point for that kind."""
    entries = image_entries()
    console_app = make_app(os.path.join(work, "console"), {"rocket.exe": SAMPLE})
    gui_app = make_app(os.path.join(work, "gui"), {"probe.exe": PROBE})
    block = os.path.join(work, "gui.block")
    check(paxolt("pack", gui_app, "--main", "probe.exe", "-o", block, "--level", "1").returncode == 0,
          "the graphical application packs into a block")
    cases = [
        # what, build arguments, subsystem field (2 graphical, 3 console)
        ("a console main", [console_app, "--main", "rocket.exe", "--level", "1"], 3),
        ("a graphical main", [gui_app, "--main", "probe.exe", "--level", "1"], 2),
        ("a console main made graphical", [console_app, "--main", "rocket.exe", "--level", "1", "--subsystem", "gui"], 2),
        ("a graphical main made console", [gui_app, "--main", "probe.exe", "--level", "1", "--subsystem", "console"], 3),
        ("a ready block of a graphical main", ["--attached-data", block], 2),
        ("a ready block made console", ["--attached-data", block, "--subsystem", "console"], 3),
    ]
    written = []
    for number, (what, arguments, subsystem) in enumerate(cases):
        out = os.path.join(work, f"subsystem{number}.exe")
        result = paxolt("build", *arguments, "-o", out)
        name = {2: "gui", 3: "console"}[subsystem]
        check(result.returncode == 0 and f", subsystem {name}, execution level as-invoker); " in result.stdout,
              f"{what}: {result.stdout!r}")
        if result.returncode != 0:
            continue
        pe = pefile.PE(out)
        check((pe.OPTIONAL_HEADER.Subsystem, pe.OPTIONAL_HEADER.AddressOfEntryPoint) == (subsystem, entries[subsystem]),
              f"{what}: subsystem {pe.OPTIONAL_HEADER.Subsystem}, entry point {pe.OPTIONAL_HEADER.AddressOfEntryPoint:#x}")
        pe.close()
        check(f"subsystem  {name}" in paxolt("inspect", out).stdout.splitlines(), f"{what}: inspect says {name}")
        written.append(out)
    check(structure_ok(*written), "launchers of both kinds pass the structural checks")
    bad = paxolt("build", console_app, "--main", "rocket.exe", "-o", os.path.join(work, "bad.exe"),
                 "--subsystem", "native")
    check(bad.returncode == 1 and bad.stderr == "paxolt: invalid subsystem 'native': expected gui or console\n",
          f"an unknown subsystem is refused: {bad.stderr!r}")


def manifest_of(path):
    """A program's RT_MANIFEST 1, as pefile finds it."""
    pe = pefile.PE(path)
    found = None
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id == pefile.RESOURCE_TYPE["RT_MANIFEST"]:
            for entry in kind.directory.entries:
                if entry.id == 1:
                    data = entry.directory.entries[0].data.struct
                    found = pe.get_data(data.OffsetToData, data.Size)
    pe.close()
    return found


def requested(manifest):
    """The level and uiAccess of each requestedExecutionLevel of the trustInfo namespace, as
    Python's own XML parser reads them."""
    elements = xml.dom.minidom.parseString(manifest).getElementsByTagNameNS("urn:schemas-microsoft-com:asm.v3",
                                                                             "requestedExecutionLevel")
    return [(e.getAttribute("level"), e.getAttribute("uiAccess")) for e in elements]


def signs_and_verifies(work, launcher):
    """osslsigncode signs the launcher with a throwaway certificate and verifies it."""
    key, cert, signed = (os.path.join(work, name) for name in ("key.pem", "cert.pem", "signed.exe"))
    steps = [["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
              "-subj", "/CN=Paxolt tool test", "-addext", "extendedKeyUsage=codeSigning"],
             ["osslsigncode", "sign", "-certs", cert, "-key", key, "-h", "sha256", "-in", launcher, "-out", signed],
             ["osslsigncode", "verify", "-CAfile", cert, "-in", signed]]
    for step in steps:
        result = subprocess.run(step, capture_output=True, text=True)
        if result.returncode != 0:
            print(result.stdout + result.stderr)
            return False
    return "Signature verification: ok" in result.stdout and manifest_of(signed) == manifest_of(launcher)


def execution_levels(work):
    """The launcher's manifest asks for what the main executable's asks for, or the option
    says: the launcher's own manifest with that one attribute pair set, and byte for byte
    the launcher's manifest where the level is the default."""
    template = open(os.path.join(SHARE, "launcher.manifest"), "rb").read()

    def main_asking(level):
        return small_pe.program(manifest=(
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><assembly xmlns="urn:schemas-microsoft-com:asm.v1" '
            'manifestVersion="1.0"><trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges>'
            f'<requestedExecutionLevel level="{level}" uiAccess="false"/></requestedPrivileges></security>'
            "</trustInfo></assembly>").encode())
    cases = [
        # what, main executable, options, (level, uiAccess) asked for, as build and inspect show it
        ("a main without a manifest", small_pe.program(), [], ("asInvoker", "false"), "as-invoker"),
        ("a main that asks for asInvoker", main_asking("asInvoker"), [], ("asInvoker", "false"), "as-invoker"),
        ("a main that asks for administrator", main_asking("requireAdministrator"), [],
         ("requireAdministrator", "false"), "require-administrator"),
        ("a main that asks for the highest available", main_asking("highestAvailable"), [],
         ("highestAvailable", "false"), "highest-available"),
        ("the option up", small_pe.program(), ["--execution-level", "require-administrator"],
         ("requireAdministrator", "false"), "require-administrator"),
        ("the option down", main_asking("requireAdministrator"), ["--execution-level", "as-invoker"],
         ("asInvoker", "false"), "as-invoker"),
    ]
    written = []
    for number, (what, main, options, asked, shown) in enumerate(cases):
        app = make_app(os.path.join(work, f"level{number}"), {"app.exe": main})
        out = os.path.join(work, f"level{number}.exe")
        result = paxolt("build", app, "--main", "app.exe", "-o", out, "--level", "1", *options)
        check(result.returncode == 0 and f", execution level {shown}); " in result.stdout, f"{what}: {result.stdout!r}")
        if result.returncode != 0:
            continue
        manifest = manifest_of(out)
        check(requested(manifest) == [asked], f"{what}: the written manifest asks for {requested(manifest)}")
        expected = template.replace(b'level="asInvoker" uiAccess="false"',
                                    f'level="{asked[0]}" uiAccess="{asked[1]}"'.encode())
        check(manifest == expected, f"{what}: the manifest is the launcher's with only the level set")
        check(f"level      {shown}" in paxolt("inspect", out).stdout.splitlines(), f"{what}: inspect says {shown}")
        written.append(out)
    check(structure_ok(*written), "launchers of every level pass the structural checks")
    check(len(written) > 2 and signs_and_verifies(work, written[2]),
          "a launcher that asks for administrator is signed and verifies")


def runs(work, launcher):
    status, out = run_launcher(launcher)
    check((status, out) == (7, "sample rocket.exe\n"), f"the launcher runs its application: {status} {out!r}")


def sizes(work):
    # No content at all: one empty file, written by hand since the tool packs only a program.
    block = os.path.join(work, "empty.block")
    with open(block, "wb") as f:
        f.write(attached_data.block(attached_data.frame(attached_data.record_stream([("app.exe", b"")])))[0])
    empty = os.path.join(work, "empty.exe")
    result = paxolt("build", "--attached-data", block, "-o", empty, "--company", "A", "--product", "B",
                    "--version", "1.0.0.0")
    check(result.returncode == 0, f"a launcher with no content is written: {result.stderr!r}")
    big_app = make_app(os.path.join(work, "big"), {"rocket.exe": SAMPLE, "big.bin": os.urandom(100 << 20)})
    big = os.path.join(work, "big.exe")
    result = paxolt("build", big_app, "--main", "rocket.exe", "-o", big, "--level", "1",
                    "--path-spec", "{TEMP}\\paxolt-launcher-cases\\big")
    check(result.returncode == 0 and os.path.getsize(big) > 100 << 20, f"a launcher over 100 MB: {result.stderr!r}")
    check(structure_ok(empty, big), "both pass the structural checks")
    runs(work, big)


def windows_tool(work, launcher, app):
    out = os.path.join(work, "windows.exe")
    winpath = lambda p: "Z:" + p.replace("/", "\\")
    result = subprocess.run([WINE_RUN, WINDOWS_PAXOLT, "build", winpath(app), "--main", "rocket.exe", "-o",
                             winpath(out), "--level", "3", "--launcher-dir", winpath(SHARE)],
                            capture_output=True, text=True, timeout=600)
    check(result.returncode == 0, f"paxolt.exe builds under Wine: {result.stderr!r}")
    check(os.path.exists(out) and open(out, "rb").read() == open(launcher, "rb").read(),
          "paxolt.exe writes the same bytes as the Linux tool")
    # Paths past MAX_PATH: an application folder of over 300 units with a name of 250 in it,
    # packed as the Linux tool packs it, and its launcher written beside it.
    deep = os.path.join(work, *["long-" + "p" * 60] * 5, "app")
    shutil.copytree(app, deep)
    make_app(deep, {"n" * 200 + "/" + "m" * 49: b"far down"})
    for tool, name in ((PAXOLT, "deep-linux.exe"), (WINDOWS_PAXOLT, "deep-windows.exe")):
        target = os.path.join(os.path.dirname(deep), name)
        command = [tool, "build", deep, "--main", "rocket.exe", "-o", target, "--level", "3", "--launcher-dir", SHARE]
        if tool == WINDOWS_PAXOLT:
            command = [WINE_RUN, tool] + [winpath(arg) if arg.startswith("/") else arg for arg in command[1:]]
        result = subprocess.run(command, capture_output=True, text=True, timeout=600)
        check(result.returncode == 0 and os.path.exists(target),
              f"{name}: a folder of {len(winpath(deep))} units is packed: {result.stderr[-300:]!r}")
    linux, windows = (os.path.join(os.path.dirname(deep), name) for name in ("deep-linux.exe", "deep-windows.exe"))
    check(os.path.exists(windows) and os.path.exists(linux) and open(windows, "rb").read() == open(linux, "rb").read(),
          "with paths past MAX_PATH, paxolt.exe writes the same bytes as the Linux tool")


with tempfile.TemporaryDirectory() as work:
    written = identities(work)
    if written:
        inspect(work, written[0])
        runs(work, written[0])
        windows_tool(work, written[0], os.path.join(work, "app0"))
    sizes(work)
    subsystems(work)
    execution_levels(work)
print("all launcher cases passed" if not failures else f"{len(failures)} checks failed")
sys.exit(1 if failures else 0)
