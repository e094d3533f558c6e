#!/usr/bin/env python3
"""The build tool's command line, run on the host. Every case is data: the application
folder to make, the arguments, the exit status, the exact standard error and, when there
is any, the exact standard output. A failing case must also leave no file behind: nothing
in the output folder, nothing in the temporary folder; a succeeding one only its output.
Usage: cli_cases.py PAXOLT LAUNCHER_DIR PROGRAM (a Windows program)
"""
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import attached_data  # noqa: E402
import launcher_data  # noqa: E402
import small_pe  # noqa: E402
import tool_runs  # noqa: E402

PAXOLT, SHARE, PROGRAM = (os.path.abspath(a) for a in sys.argv[1:4])
LONG = "d" * 250
USAGE = " (see 'paxolt --help')\n"

# A folder is a dict: name -> bytes (a file), ("link", target), or ("fifo",). Names that
# start with "../" are made beside the application folder, in the folder paxolt runs in.
APP = {"app.exe": open(PROGRAM, "rb").read(), "bin/tool.dll": b"x"}


def as_dll(image):
    """The same image with the COFF header's DLL flag set."""
    header = int.from_bytes(image[0x3C:0x40], "little")
    flags = int.from_bytes(image[header + 22:header + 24], "little") | 0x2000
    return image[:header + 22] + flags.to_bytes(2, "little") + image[header + 24:]


def app(**more):
    files = dict(APP)
    files.update(more)
    return files


def pack(*more, main="app.exe"):
    """`paxolt pack` of the folder "app" to out/b, with more arguments."""
    return ["pack", "app", "--main", main, "-o", "out/b", *more]


def build(*more, main="app.exe"):
    """`paxolt build` of the folder "app" to out/l.exe, with more arguments."""
    return ["build", "app", "--main", main, "-o", "out/l.exe", *more]


def build_block(*more):
    """`paxolt build` of the ready block b.block to out/l.exe, with more arguments."""
    return ["build", "--attached-data", "b.block", "-o", "out/l.exe", *more]


def block_of(*records):
    return attached_data.block(attached_data.frame(attached_data.record_stream(records)))[0]


GOOD_BLOCK = block_of(("app.exe", APP["app.exe"]))
CLIMBING_BLOCK = block_of(("app.exe", APP["app.exe"]), ("..\\..\\escaped.txt", b"out"))
ABSOLUTE_BLOCK = block_of(("app.exe", APP["app.exe"]), ("C:\\x.txt", b"x"))


def with_names(*names):
    return app(**{name: b"" for name in names})


def block_with_names(*names):
    return {"../b.block": block_of(("app.exe", b"x"), *((name, b"") for name in names))}


def wrote(output, files, unpacks_to, subsystem="console", level="as-invoker"):
    """The last line of a build that succeeds; "{build}" in `unpacks_to` stands for the
    build's value, which the run reads from the launcher it wrote."""
    return (f"paxolt: wrote '{output}' ({files} file{'' if files == 1 else 's'}, subsystem {subsystem}, "
            f"execution level {level}); it unpacks to {unpacks_to}\n")


def with_version_data(*tables, version=(2, 3, 4, 5)):
    """The application with a main executable whose version data has these string tables:
    (key, {name: value}), such as ("040904B0", {"CompanyName": "Acme"})."""
    return app(**{"app.exe": small_pe.program(list(tables), version)})


def english(**strings):
    return ("040904B0", {name.replace("_", ""): value for name, value in strings.items()})


def zstd_block(stream):
    """The block of a record stream compressed by the zstd tool: a few KB for a stream of
    many records that are alike."""
    frame = subprocess.run(["zstd", "-1", "-q", "-c"], input=stream, capture_output=True, check=True).stdout
    return attached_data.block(frame)[0]


def empty_records(names):
    """The record stream of empty files with these names, the main executable first."""
    head = struct.pack("<QI", 0, 1)
    return b"".join(name.encode("utf-16-le") + b"\0\0" + head for name in ["app.exe", *names]) + b"\0\0"


def many_files(count):
    """A block of `count` empty files, named by hexadecimal numbers after app.exe."""
    return lambda: zstd_block(empty_records(f"{i:x}" for i in range(count - 1)))


def long_names(count):
    """A block of `count` files with names of 1023 units each, and app.exe."""
    return lambda: zstd_block(empty_records(f"{i:06d}".rjust(1023, "n") for i in range(count)))


def content_over_limit():
    """A record that says it holds 64 GiB and one byte, in a frame long enough to decode to
    that much (4 MiB of raw blocks could be run-length blocks of 128 KiB each instead)."""
    stream = "app.exe".encode("utf-16-le") + b"\0\0" + struct.pack("<QI", (64 << 30) + 1, 1) + bytes(4 << 20)
    return attached_data.block(attached_data.frame(stream))[0]


def icon_main():
    """A main executable with one icon image of 16 MB that its icon group names 65,535 times."""
    big = struct.pack("<IiiHHIIiiII", 40, 2048, 4096, 1, 32, 0, 16 << 20, 0, 0, 0, 0) + bytes((16 << 20) - 40)
    return small_pe.image({small_pe.RT_ICON: {1: {0x409: big}},
                           small_pe.RT_GROUP_ICON: {1: {0x409: small_pe.group_icon([(1, big)] * 65535)}},
                           small_pe.RT_VERSION: {1: {0x409: small_pe.version_data((1, 0, 0, 0), [english(
                               Company_Name="Acme", Product_Name="Icons")])}}})


def sections_main():
    """A main executable with 65,535 sections whose icon group names an image 65,535 times,
    and that image's data lies in none of them: every look-up searches all sections."""
    return small_pe.image({small_pe.RT_ICON: {1: {0x409: (0xFFFFF000, 64)}},
                           small_pe.RT_GROUP_ICON: {1: {0x409: small_pe.group_icon([(1, bytes(64))] * 65535)}},
                           small_pe.RT_VERSION: {1: {0x409: small_pe.version_data((1, 0, 0, 0), [english(
                               Company_Name="Acme", Product_Name="Sections")])}}}, extra_sections=65534)


# Launchers for `paxolt inspect`, written by the tool around a hand-made block and then
# damaged where the launcher data section (shared/launcher_data.h) keeps them.
INSPECTED = [("app.exe", b"app"), ("data\\a.txt", b"a")]
INSPECTED_SPEC = "{CACHE_DIR}\\x"


def launcher_of(block, fixes=(), more=()):
    """The launcher `paxolt build` writes around `block` (with `more` arguments), with the
    UTF-16 text of each (before, after) pair of `fixes` then replaced in its block and index
    alike."""
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "b.block"), "wb") as f:
            f.write(block)
        subprocess.run([PAXOLT, "build", "--attached-data", "b.block", "-o", "l.exe", "--launcher-dir", SHARE,
                        "--company", "A", "--product", "B", "--version", "1.0.0.0", "--path-spec", INSPECTED_SPEC,
                        *more], cwd=work, check=True, capture_output=True)
        image = open(os.path.join(work, "l.exe"), "rb").read()
    for before, after in fixes:
        image = image.replace(before.encode("utf-16-le"), after.encode("utf-16-le"))
    return image


def launcher_parts(image):
    """Where the attached data starts in the file, its size, and its index's size."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    table = pe + 24 + struct.unpack_from("<H", image, pe + 20)[0]
    for i in range(struct.unpack_from("<H", image, pe + 6)[0]):
        name = image[table + 40 * i:table + 40 * i + 8]
        raw = struct.unpack_from("<I", image, table + 40 * i + 20)[0]
        if name.rstrip(b"\0") == launcher_data.SECTION:
            size, index_size = struct.unpack_from("<QQ", image, raw + launcher_data.LAYOUT["SIZE_OFFSET"])
            return raw, raw + launcher_data.LAYOUT["ATTACHED_OFFSET"], size, index_size
    raise ValueError("no launcher data section")


def with_index(image, index=None, index_size=None):
    """The launcher with its index's bytes replaced from the start by `index` and its index
    size set to `index_size`, where given."""
    data, attached, size, old_size = launcher_parts(image)
    out = bytearray(image)
    if index is not None:
        out[attached + size:attached + size + len(index)] = index
    if index_size is not None:
        struct.pack_into("<Q", out, data + launcher_data.LAYOUT["INDEX_SIZE_OFFSET"], index_size)
    return bytes(out)


def index_of(records):
    """An index of (name, content) records, a content given as its crc instead when it
    is an int."""
    out = b""
    for name, content in records:
        crc = content if isinstance(content, int) else attached_data.file_crc(content)
        out += name.encode("utf-16-le") + b"\0\0" + struct.pack("<QI", 1 if isinstance(content, int) else len(content), crc)
    return out + b"\0\0"


INTACT = launcher_of(block_of(*INSPECTED))
INTACT_INDEX_SIZE = launcher_parts(INTACT)[3]
ONE_RECORD_INDEX = index_of(INSPECTED[:1])
# A runtime's launcher: its fixed arguments (an empty one among them) and variables are
# listed as stored, keys as written.
RUNTIME_OPTIONS = ["--arg", "{APP_DIR}\\main.js", "--arg", "", "--arg", "two \"words\"", "--env",
                   "NODE_OPTIONS={app_dir}\\x {{y}", "--env", "EMPTY=", "--working-directory", "app"]
RUNTIME = launcher_of(block_of(*INSPECTED), more=RUNTIME_OPTIONS)
RUNTIME_LISTED = ("directory  the application starts in its unpacked folder\nargument   {APP_DIR}\\main.js\n"
                  "argument   \nargument   two \"words\"\nvariable   NODE_OPTIONS={app_dir}\\x {{y}\n"
                  "variable   EMPTY=\n")
NOT_DECODING = launcher_of(attached_data.block(attached_data.frame(attached_data.record_stream(INSPECTED),
                                                                   checksum="wrong"))[0])


def build_of(image):
    """The build's value a launcher carries in its launcher data section."""
    at = launcher_parts(image)[0] + launcher_data.LAYOUT["BUILD_OFFSET"]
    return image[at:at + 16].decode("utf-16-le")


def inspected(image, records=INSPECTED, decodes=True, level="as-invoker",
              run="directory  the application starts in the launcher's current directory\n"):
    """What `paxolt inspect` prints of a launcher made by launcher_of: its values, its run
    settings as `run` says, then its files (from its index or its stream) when `records`
    are given. Its first record is no program, so it is a graphical launcher."""
    _, _, block_size, index_size = launcher_parts(image)
    out = (f"path spec  {INSPECTED_SPEC}\ncompany    A\nproduct    B\nversion    1.0.0.0\nbuild      {build_of(image)}\n"
           f"subsystem  gui\nlevel      {level}\nolder      versions kept\napp        outlives a launcher that is ended\n"
           f"index      {'none' if index_size == 0 else f'{index_size} bytes'}\n{run}")
    if not decodes:
        return out + f"attached data: {block_size} bytes that do not decode\n"
    if records is None:
        return out
    total = sum(len(content) for _, content, *_ in records)
    out += (f"files      {len(records)}, {total} bytes ({total / 1e6:.1f} MB), compressed to {block_size} bytes\n\n"
            f"{'size':>14}  {'crc32':<8}  name\n")
    for name, content, *crc in records:
        out += f"{len(content):14}  {(crc[0] if crc else attached_data.file_crc(content)):08x}  {name}\n"
    return out


def launcher(image):
    return {"../l.exe": image}



# (what, folder, arguments, status, standard error[, standard output]). "app" is the
# folder, "out" the output folder; `paxolt` runs in their parent. A file's bytes may be
# given as a function that makes them, for the large ones.
CASES = [
    ("application folder missing", None, build(), 1,
     "paxolt: cannot read 'app': No such file or directory\n"),
    ("application folder is a file", "file", build(), 1,
     "paxolt: 'app' is not a folder\n"),
    ("main executable missing", APP, build(main="nope.exe"), 1,
     "paxolt: main executable 'nope.exe' is not a file inside 'app'\n"),
    ("main executable is a folder", APP, build(main="bin"), 1,
     "paxolt: main executable 'bin' is not a file inside 'app'\n"),
    ("main executable outside the folder", APP, pack(main="../app.exe"), 1,
     "paxolt: name '../app.exe' has a '.' or '..' component\n"),
    ("main executable with a '.' component", APP, pack(main="./app.exe"), 1,
     "paxolt: name './app.exe' has a '.' or '..' component\n"),
    ("main executable absolute", APP, pack(main="/app.exe"), 1,
     "paxolt: main executable '/app.exe' is absolute; give it relative to the application folder\n"),
    ("main executable with a drive", APP, pack(main="C:app.exe"), 1,
     "paxolt: name 'C:app.exe' holds a drive\n"),
    ("main executable with an empty folder name", APP, pack(main="bin//tool.dll"), 1,
     "paxolt: name 'bin//tool.dll' has an empty folder name\n"),
    ("main executable name empty", APP, pack(main=""), 1,
     "paxolt: the main executable's name is empty\n"),
    ("file that cannot be read", app(**{"gone.dll": ("link", "nowhere")}), build(), 1,
     "paxolt: cannot read 'gone.dll' in 'app': No such file or directory\n"),
    ("neither file nor folder", app(**{"pipe": ("fifo",)}), pack(), 1,
     "paxolt: 'pipe' in 'app' is neither a file nor a folder\n"),
    ("name over 1023 units", app(**{f"{LONG}/{LONG}/{LONG}/{LONG}/{LONG[:20]}": b""}), pack(), 1,
     f"paxolt: name '{LONG}/{LONG}/{LONG}/{LONG}/{LONG[:20]}' has 1024 UTF-16 units; the most is 1023\n"),
    ("names that differ in ASCII case", with_names("Readme.txt", "README.TXT"), build(), 1,
     "paxolt: names 'README.TXT' and 'Readme.txt' are the same when letter case is ignored, as it is on Windows\n"),
    ("names that differ in non-ASCII case", with_names("Grüße/ÉTÉ.txt", "grüsse/x", "GRÜßE/été.txt"), pack(), 1,
     "paxolt: names 'GRÜßE/été.txt' and 'Grüße/ÉTÉ.txt' are the same when letter case is ignored, as it is on Windows\n"),
    ("a file and a folder that differ in case", with_names("lib", "LIB/x.dll"), pack(), 1,
     "paxolt: file 'lib' and the folder of 'LIB/x.dll' are the same when letter case is ignored, as it is on Windows\n"),
    ("joined target path too long", app(**{f"{LONG}/{LONG}/{LONG}/{LONG}": b""}),
     build("--path-spec", "C:\\" + "p" * 3089), 1,
     "paxolt: name '" + "/".join([LONG] * 4) + "' cannot fit: with the target folder it needs at least 4096 "
     "UTF-16 units, and a target path holds at most 4095\n"),
    ("name with a drive", with_names("c:x.txt"), pack(), 1,
     "paxolt: name 'c:x.txt' holds a drive\n"),
    ("name with a colon", with_names("sub/x:y"), pack(), 1,
     "paxolt: name 'sub/x:y' holds the character ':', which Windows does not allow in file names\n"),
    ("name with a backslash", with_names("back\\slash"), pack(), 1,
     "paxolt: name 'back\\slash' holds the character '\\', which Windows does not allow in file names\n"),
    ("name with a control character", with_names("tab\there"), pack(), 1,
     "paxolt: name 'tab\there' holds the character U+0009, which Windows does not allow in file names\n"),
    ("name ending in a dot", with_names("sub./x"), pack(), 1,
     "paxolt: name 'sub./x' has a folder or file name that ends in a dot or space, which Windows would drop\n"),
    ("device name", with_names("data/Nul.txt"), pack(), 1,
     "paxolt: name 'data/Nul.txt' uses a name that Windows reserves for a device (CON, PRN, AUX, NUL, COM1-9, "
     "LPT1-9, COM¹-³, LPT¹-³)\n"),
    ("name that is not UTF-8", app(**{b"bad\xff".decode("utf-8", "surrogateescape"): b""}), pack(), 1,
     "paxolt: name 'bad\udcff' is not valid UTF-8\n"),
    ("version not four numbers", APP, build("--version", "1.2.3"), 1,
     "paxolt: invalid version '1.2.3': expected four numbers from 0 to 65535, such as 1.4.0.0\n"),
    ("path spec with a control character", APP, build("--path-spec", "a\tb"), 1,
     "paxolt: invalid path spec: it holds a control character\n"),
    ("level out of range", APP, pack("--level", "23"), 1,
     "paxolt: invalid level '23': expected a number from 1 to 22\n"),
    ("launcher image missing", APP, build("--launcher-dir", "no"), 1,
     "paxolt: no launcher image in 'no' (it holds launcher.exe)\n"),
    ("main executable no program", app(**{"app.exe": b"MZ"}), build(), 1,
     "paxolt: main executable 'app.exe' has no MZ header\n"),
    ("a batch file as the main program", app(**{"run.bat": b"@echo off\r\n"}),
     pack(main="run.bat"), 1, "paxolt: main executable 'run.bat' has no MZ header\n"),
    # A script or a .NET application's DLL as the main program: how to pack its runtime.
    ("a Node.js script as the main program", app(**{"src/main.js": b"console.log(1)\n"}), pack(main="src/main.js"), 1,
     "paxolt: main executable 'src/main.js' has no MZ header; if it is a Node.js script, pack its runtime with it: "
     "put node.exe into the folder and give --main node.exe --arg \"{APP_DIR}\\src\\main.js\"\n"),
    ("a Java archive as the main program", app(**{"app.jar": b"PK"}), build(main="app.jar"), 1,
     "paxolt: main executable 'app.jar' has no MZ header; if it is a Java archive, pack its runtime with it: put "
     "jre\\bin\\java.exe into the folder and give --main jre\\bin\\java.exe --arg -jar --arg \"{APP_DIR}\\app.jar\"\n"),
    ("a DLL as the main program", app(**{"App.DLL": as_dll(APP["app.exe"])}), build(main="App.DLL"), 1,
     "paxolt: main executable 'App.DLL' is a DLL, not a program; if it is a .NET application, pack its runtime with "
     "it: put dotnet.exe into the folder and give --main dotnet.exe --arg \"{APP_DIR}\\App.DLL\"\n"),
    ("main executable a DLL", app(**{"app.exe": as_dll(APP["app.exe"])}), build(), 1,
     "paxolt: main executable 'app.exe' is a DLL, not a program\n"),
    ("company that cannot be a folder name", APP, build("--company", "Acme?"), 1,
     "paxolt: 'Acme?' cannot stand for {COMPANY} in the path spec: as a folder name it holds the character '?', "
     "which Windows does not allow in file names\n"),
    ("product that is a device name", APP, build("--company", "Acme", "--product", "con"), 1,
     "paxolt: 'con' cannot stand for {PRODUCT} in the path spec: as a folder name it uses a name that Windows "
     "reserves for a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, COM¹-³, LPT¹-³)\n"),
    ("company over its 255 units", APP, build("--company", "c" * 256), 1,
     "paxolt: invalid company: it has 256 UTF-16 units; a launcher holds at most 255\n"),
    # Fixed arguments and variables: each refusal in one line, before any packing.
    ("variable without a name", APP, build("--env", "=C:=x"), 1,
     "paxolt: invalid --env '=C:=x': expected NAME=VALUE with a name before the first '='\n"),
    ("variable without a value", APP, build("--env", "NAME"), 1,
     "paxolt: invalid --env 'NAME': expected NAME=VALUE with a name before the first '='\n"),
    ("one of the launcher's own variables, in other case", APP, build("--env", "paxolt_onefile_start=1"), 1,
     "paxolt: invalid --env 'paxolt_onefile_start=1': variables named PAXOLT_* are the launcher's own\n"),
    ("a variable twice, in other case", APP, build("--env", "Path=a", "--env", "PATH=b"), 1,
     "paxolt: --env gives PATH twice (letter case aside, as on Windows)\n"),
    ("unknown key in a fixed argument", APP, build("--arg", "{APP_DIR}\\x", "--arg", "{APPDIR}\\main.js"), 1,
     "paxolt: unknown key {APPDIR} in --arg '{APPDIR}\\main.js': the one key is {APP_DIR}, and {{ stands for a "
     "literal {\n"),
    ("unknown key in a variable", APP, build("--env", "HOME={HOME}"), 1,
     "paxolt: unknown key {HOME} in --env 'HOME={HOME}': the one key is {APP_DIR}, and {{ stands for a literal {\n"),
    ("fixed arguments that cannot fit the command line with the longest folder", APP,
     build(*["--arg", "{APP_DIR}"] * 7), 1,
     "paxolt: the fixed arguments cannot fit the child's command line: with the launcher's path and {APP_DIR} at "
     "their longest (4095 units) they can take 32783 UTF-16 units, 16 more than it holds (32767)\n"),
    ("fixed arguments over the launcher's room", APP, build("--arg", "x" * 1400, "--arg", "y" * 4), 1,
     "paxolt: the fixed arguments and environment take 1408 UTF-16 units in the launcher, 1 more than it holds "
     "(1407)\n"),
    ("a variable too long with the longest folder", APP, build("--env", "X=" + "{APP_DIR}" * 9), 1,
     "paxolt: --env X: with {APP_DIR} at its longest (4095 units) its value can reach 36855 UTF-16 units, 4088 more "
     "than a variable holds (32767)\n"),
    ("working directory neither inherit nor app", APP, build("--working-directory", "."), 1,
     "paxolt: invalid working directory '.': expected inherit or app\n"),
    ("fixed arguments with pack", APP, pack("--arg", "x"), 2, "paxolt: option '--arg' does not apply to pack" + USAGE),
    # A main executable started with fixed arguments is a runtime: the application's
    # identity is not its version data's.
    ("a runtime: the identity from the output's name", with_version_data(english(Company_Name="OpenJS Foundation",
                                                                                 Product_Name="Node.js")),
     build("--arg", "{APP_DIR}\\main.js"), 0,
     "paxolt: warning: 'app.exe' is started with fixed arguments, so its version data names the runtime, not the "
     "application: the company, product and version were guessed from the output's name (l, l, 1.0.0.0); set them "
     "with --company, --product and --version\n", wrote("out/l.exe", 2, "{CACHE_DIR}\\l\\l\\1.0.0.0-{build}")),
    ("a runtime with its identity given", with_version_data(english(Company_Name="OpenJS Foundation",
                                                                    Product_Name="Node.js")),
     build("--arg", "{APP_DIR}\\main.js", "--company", "Acme", "--product", "Lint", "--version", "2.0.0.0"), 0, "",
     wrote("out/l.exe", 2, "{CACHE_DIR}\\Acme\\Lint\\2.0.0.0-{build}")),
    # The output never replaces an input, anything inside the application folder, or
    # anything but a regular file.
    ("output is the main executable", APP, ["build", "app", "--main", "app.exe", "-o", "app/app.exe"], 1,
     "paxolt: cannot write 'app/app.exe' inside the application folder 'app': the next build would pack it\n"),
    ("output inside the application folder", APP, ["build", "app", "--main", "app.exe", "-o", "app/bin/new.exe"], 1,
     "paxolt: cannot write 'app/bin/new.exe' inside the application folder 'app': the next build would pack it\n"),
    ("block written over by its own launcher", app(**{"../b.block": GOOD_BLOCK}),
     ["build", "--attached-data", "b.block", "-o", "b.block"], 1,
     "paxolt: cannot write 'b.block': it is the input 'b.block'\n"),
    ("output is a device", APP, ["build", "app", "--main", "app.exe", "-o", "/dev/null"], 1,
     "paxolt: cannot write '/dev/null': it is a device or other special file, and paxolt replaces only a regular "
     "file\n"),
    ("output is a FIFO", app(**{"../out/pipe": ("fifo",)}), ["build", "app", "--main", "app.exe", "-o", "out/pipe"],
     1, "paxolt: cannot write 'out/pipe': it is a device or other special file, and paxolt replaces only a regular "
     "file\n"),
    ("output is a symbolic link", app(**{"../out/link.exe": ("link", "elsewhere.exe")}),
     ["build", "app", "--main", "app.exe", "-o", "out/link.exe"], 1,
     "paxolt: cannot write 'out/link.exe': it is a symbolic link, and paxolt replaces only a regular file\n"),
    ("icon that is a link loop", app(**{"../loop.ico": ("link", "loop.ico")}), build("--icon", "loop.ico"), 1,
     "paxolt: cannot read 'loop.ico': Too many levels of symbolic links\n"),
    ("icon name too long", APP, build("--icon", "i" * 300), 1,
     f"paxolt: cannot read '{'i' * 300}': File name too long\n"),
    ("block with a name that climbs out", app(**{"../b.block": CLIMBING_BLOCK}), build_block(), 1,
     "paxolt: attached data block 'b.block': record name '..\\..\\escaped.txt' has a '.' or '..' component\n"),
    ("block with an absolute name", app(**{"../b.block": ABSOLUTE_BLOCK}), build_block(), 1,
     "paxolt: attached data block 'b.block': record name 'C:\\x.txt' holds a drive\n"),
    ("a name Windows may take for another's short name", with_names("alongfilename.txt", "alon~lfq.txt"), pack(), 1,
     "paxolt: name 'alon~lfq.txt' has the form of a short (8.3) name, which Windows may give 'alongfilename.txt' as "
     "well; the two could be one file on Windows\n"),
    ("company that is '..'", APP, build("--company", ".."), 1,
     "paxolt: '..' cannot stand for {COMPANY} in the path spec: as a folder name it has a '.' or '..' component\n"),
    ("company with a separator", APP, build("--company", "A/B"), 1,
     "paxolt: 'A/B' cannot stand for {COMPANY} in the path spec: as a folder name it holds the character '/', "
     "which Windows does not allow in file names\n"),
    ("output to standard output", APP, ["build", "app", "--main", "app.exe", "-o", "-"], 1,
     "paxolt: cannot write a launcher to standard output; give a file name with -o\n"),
    ("output is a folder", APP, ["build", "app", "--main", "app.exe", "-o", "out"], 1,
     "paxolt: cannot write 'out': it is a folder, and paxolt replaces only a regular file\n"),
    ("icon missing", APP, build("--icon", "no.ico"), 1,
     "paxolt: cannot read 'no.ico': No such file or directory\n"),
    ("attached data block missing", None, ["build", "--attached-data", "no.bin", "-o", "out/l.exe"], 1,
     "paxolt: cannot read attached data block 'no.bin'\n"),
    ("output folder missing", APP, ["pack", "app", "--main", "app.exe", "-o", "out/none/b"], 1,
     "paxolt: cannot write 'out/none/b': no folder '{root}/out/none'\n"),
    # Usage errors: status 2 and one line, which says where the help is.
    ("unknown option", APP, build("--quick"), 2,
     "paxolt: unknown option '--quick'; did you mean '--quiet'?" + USAGE),
    ("no -o", APP, ["pack", "app", "--main", "app.exe"], 2, "paxolt: missing -o" + USAGE),
    ("no --main", APP, ["build", "app", "-o", "out/l.exe"], 2,
     "paxolt: build needs APP_DIR and --main, or --attached-data" + USAGE),
    ("folder and block together", APP, ["build", "app", "--attached-data", "x", "-o", "out/l.exe"], 2,
     "paxolt: --attached-data takes a ready-made block: no APP_DIR, --main, --level or --fast with it" + USAGE),
    ("--fast with a ready block", {"../b.block": GOOD_BLOCK}, build_block("--fast"), 2,
     "paxolt: --attached-data takes a ready-made block: no APP_DIR, --main, --level or --fast with it" + USAGE),
    ("--fast and --level together", APP, pack("--fast", "--level", "1"), 2,
     "paxolt: --fast and --level both set the level: give one" + USAGE),
    ("option given twice", APP, ["pack", "app", "--main", "app.exe", "--main", "x", "-o", "out/b"], 2,
     "paxolt: option '--main' is given twice" + USAGE),
    ("the same option by its short and long name", APP,
     ["pack", "app", "--main", "app.exe", "-o", "out/b", "--output", "out/c"], 2,
     "paxolt: option '--output' is given twice" + USAGE),
    ("build option with pack", APP, pack("--launcher-dir", "k"), 2,
     "paxolt: option '--launcher-dir' does not apply to pack" + USAGE),
    ("option without its value", APP, ["pack", "app", "--main"], 2, "paxolt: option '--main' needs a value" + USAGE),
    ("no command", None, [], 2, "paxolt: no command given" + USAGE),
    ("unknown command", None, ["bulid", "app"], 2, "paxolt: unknown command 'bulid'" + USAGE),
    ("inspect without a launcher", None, ["inspect"], 2, "paxolt: inspect needs the launcher to read" + USAGE),
    ("a value for --no-verify", None, ["inspect", "l.exe", "--no-verify", "yes"], 2,
     "paxolt: more than one launcher: 'l.exe' and 'yes'" + USAGE),

    # Names from the main executable's version data become folder names; the launcher's
    # version data keeps them as written (tests/tool/pe_cases.py reads it back).
    ("a company name that ends in a dot", with_version_data(english(Company_Name="CloudBees, Inc.",
                                                                    Product_Name="Jenkins")),
     build(), 0,
     "paxolt: warning: 'app.exe' has version data whose company 'CloudBees, Inc.' is no folder name: the launcher "
     "unpacks to 'CloudBees, Inc' for {COMPANY}, and its version data keeps it as written (--company sets another)\n",
     wrote("out/l.exe", 2, "{CACHE_DIR}\\CloudBees, Inc\\Jenkins\\2.3.4.5-{build}")),
    ("a device name and reserved characters", with_version_data(english(Company_Name="Aux", Product_Name="CI: a/b? ")),
     build(), 0,
     "paxolt: warning: 'app.exe' has version data whose company 'Aux' and product 'CI: a/b? ' are no folder names: "
     "the launcher unpacks to '_Aux' and 'CI_ a_b_' for {COMPANY} and {PRODUCT}, and its version data keeps them as "
     "written (--company and --product set others)\n",
     wrote("out/l.exe", 2, "{CACHE_DIR}\\_Aux\\CI_ a_b_\\2.3.4.5-{build}")),
    ("U.S. English before the first language, said where it matters",
     with_version_data(("040704B0", {"CompanyName": "Acme GmbH", "ProductName": "Rakete"}),
                       english(Company_Name="Acme Corp.", Product_Name="Rocket")),
     build(), 0,
     "paxolt: warning: 'app.exe' has version data (its U.S. English strings, of 2 languages) whose company "
     "'Acme Corp.' is no folder name: the launcher unpacks to 'Acme Corp' for {COMPANY}, and its version data keeps "
     "it as written (--company sets another)\n",
     wrote("out/l.exe", 2, "{CACHE_DIR}\\Acme Corp\\Rocket\\2.3.4.5-{build}")),
    ("language-neutral before the first language", with_version_data(
        ("040704B0", {"CompanyName": "Acme GmbH", "ProductName": "Rakete"}),
        ("000004B0", {"CompanyName": "Acme", "ProductName": "Rocket"})),
     build(), 0, "",
     wrote("out/l.exe", 2, "{CACHE_DIR}\\Acme\\Rocket\\2.3.4.5-{build}")),
    ("else the first language, a value it lacks from the next", with_version_data(
        ("040704B0", {"ProductName": "Rakete"}), ("040C04B0", {"CompanyName": "Acme SA", "ProductName": "Fusée"})),
     build(), 0, "",
     wrote("out/l.exe", 2, "{CACHE_DIR}\\Acme SA\\Rakete\\2.3.4.5-{build}")),
    ("version data without a company name", with_version_data(english(Product_Name="Rocket")), build(), 0,
     "paxolt: warning: 'app.exe' has version data but no CompanyName: its company was guessed (Rocket); set it with "
     "--company\n", wrote("out/l.exe", 2, "{CACHE_DIR}\\Rocket\\Rocket\\2.3.4.5-{build}")),
    ("version data with blank names", with_version_data(english(Company_Name=" ", Product_Name="...")), build(), 0,
     "paxolt: warning: 'app.exe' has version data but no CompanyName or ProductName: its company and product were "
     "guessed (app, app); set them with --company and --product\n",
     wrote("out/l.exe", 2, "{CACHE_DIR}\\app\\app\\2.3.4.5-{build}")),
    ("--fast, for development loops", with_version_data(english(Company_Name="Acme", Product_Name="Rocket")),
     build("--fast"), 0, "", wrote("out/l.exe", 2, "{CACHE_DIR}\\Acme\\Rocket\\2.3.4.5-{build}")),
    ("a name the path spec does not use: no warning", with_version_data(english(Company_Name="Acme Ltd.",
                                                                               Product_Name="Rocket")),
     build("--path-spec", "{CACHE_DIR}\\{PRODUCT}"), 0, "",
     wrote("out/l.exe", 2, "{CACHE_DIR}\\Rocket")),
    ("an option that is no folder name is still refused", with_version_data(english(Company_Name="Acme")),
     build("--company", "Acme Ltd."), 1,
     "paxolt: 'Acme Ltd.' cannot stand for {COMPANY} in the path spec: as a folder name it has a folder or file name "
     "that ends in a dot or space, which Windows would drop\n"),

    # A ready block meets the packer's name rules, each break named in one line.
    ("block with a device name", block_with_names("CON"), build_block(), 1,
     "paxolt: attached data block 'b.block': record name 'CON' uses a name that Windows reserves for a device (CON, "
     "PRN, AUX, NUL, COM1-9, LPT1-9, COM¹-³, LPT¹-³)\n"),
    ("block with a device name in a folder", block_with_names("sub\\NUL.txt"), build_block(), 1,
     "paxolt: attached data block 'b.block': record name 'sub\\NUL.txt' uses a name that Windows reserves for a "
     "device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, COM¹-³, LPT¹-³)\n"),
    ("block with a folder name ending in a space", block_with_names("a \\b"), build_block(), 1,
     "paxolt: attached data block 'b.block': record name 'a \\b' has a folder or file name that ends in a dot or "
     "space, which Windows would drop\n"),
    ("block with a reserved character", block_with_names("a?.txt"), build_block(), 1,
     "paxolt: attached data block 'b.block': record name 'a?.txt' holds the character '?', which Windows does not "
     "allow in file names\n"),
    ("block with '/' in a name", block_with_names("a/b.txt"), build_block(), 1,
     "paxolt: attached data block 'b.block': record name 'a/b.txt' holds the character '/', which Windows does not "
     "allow in file names\n"),
    ("block with a name twice", block_with_names("d\\a.txt", "d\\a.txt"), build_block(), 1,
     "paxolt: attached data block 'b.block': name 'd\\a.txt' comes twice\n"),
    ("block with names that differ in case", block_with_names("D\\ÉTÉ.txt", "d\\été.TXT"), build_block(), 1,
     "paxolt: attached data block 'b.block': names 'D\\ÉTÉ.txt' and 'd\\été.TXT' are the same when letter case is "
     "ignored, as it is on Windows\n"),
    ("block with a folder, then a file of its name in other case", block_with_names("lib\\x.dll", "LIB"),
     build_block(), 1,
     "paxolt: attached data block 'b.block': file 'LIB' and the folder of 'lib\\x.dll' are the same when letter "
     "case is ignored, as it is on Windows\n"),
    ("block with a file, then a folder of its name", block_with_names("lib", "lib\\x.dll"), build_block(), 1,
     "paxolt: attached data block 'b.block': name 'lib' is a file and also the folder of 'lib\\x.dll'\n"),
    ("block with a short-name alias", block_with_names("d\\alon~lfq.txt", "d\\alongfilename.txt"), build_block(), 1,
     "paxolt: attached data block 'b.block': name 'd\\alon~lfq.txt' has the form of a short (8.3) name, which "
     "Windows may give 'd\\alongfilename.txt' as well; the two could be one file on Windows\n"),
    ("block of names alike in other folders", block_with_names("a\\x", "b\\X", "c\\A~1", "d\\long name"),
     build_block("--company", "A", "--product", "B", "--version", "1.0.0.0"), 0, "",
     wrote("out/l.exe", 5, "{CACHE_DIR}\\A\\B\\1.0.0.0-{build}", "gui")),

    # Bounds: what the folder packer could write (tools/paxolt/block/record_names.h).
    ("block of the most files a launcher carries", {"../b.block": many_files(1 << 20)},
     build_block("--company", "A", "--product", "B", "--version", "1.0.0.0"), 0, "",
     wrote("out/l.exe", 1 << 20, "{CACHE_DIR}\\A\\B\\1.0.0.0-{build}", "gui")),
    ("block of one file more", {"../b.block": many_files((1 << 20) + 1)}, build_block(), 1,
     "paxolt: attached data block 'b.block': more than 1048576 files, the most a launcher carries\n"),
    ("block of names past the index a launcher carries", {"../b.block": long_names(65200)}, build_block(), 1,
     "paxolt: attached data block 'b.block': the files' names come to an index of more than 128 MiB, the most a "
     "launcher carries\n"),
    ("block whose files come to more than 64 GiB", {"../b.block": content_over_limit}, build_block(), 1,
     "paxolt: attached data block 'b.block': the files come to more than 64 GiB, the most a launcher unpacks\n"),
    ("block with a size its frame cannot hold: damaged, not refused",
     {"../b.block": block_of(("app.exe", b"x" * 100, None))[:-8].replace(struct.pack("<Q", 100), struct.pack(
         "<Q", 1 << 40)) + struct.pack("<Q", len(block_of(("app.exe", b"x" * 100))) - 8)},
     build_block("--company", "A", "--product", "B", "--version", "1.0.0.0"), 0,
     "paxolt: warning: 'b.block': the record stream runs past the end of its frame; it gets no index, and the "
     "launcher will stop at every start\n", wrote("out/l.exe", 0, "{CACHE_DIR}\\A\\B\\1.0.0.0-{build}", "gui")),
    ("folder whose files come to more than 64 GiB", app(**{"big.bin": ("sparse", (64 << 30) + 1)}), build(), 1,
     "paxolt: the files come to more than 64 GiB, the most a launcher unpacks\n"),
    ("a main executable with one large icon named 65,535 times", app(**{"app.exe": icon_main}),
     build("--level", "1"), 0, "",
     wrote("out/l.exe", 2, "{CACHE_DIR}\\Acme\\Icons\\1.0.0.0-{build}")),
    ("a main executable with 65,535 sections", app(**{"app.exe": sections_main}),
     build("--level", "1"), 0, "",
     wrote("out/l.exe", 2, "{CACHE_DIR}\\Acme\\Sections\\1.0.0.0-{build}")),

    # inspect checks what the launcher checks and says what is wrong.
    ("inspect an intact launcher", launcher(INTACT), ["inspect", "l.exe"], 0, "", inspected(INTACT)),
    ("inspect a runtime's launcher", launcher(RUNTIME), ["inspect", "l.exe", "--no-verify"], 0, "",
     inspected(RUNTIME, run=RUNTIME_LISTED)),
    ("inspect an intact launcher without decoding", launcher(INTACT), ["inspect", "l.exe", "--no-verify"], 0, "",
     inspected(INTACT)),
    ("inspect an index size past the section", launcher(with_index(INTACT, index_size=0x7FFFFFFF)),
     ["inspect", "l.exe"], 1,
     "paxolt: l.exe: its index of 2147483647 bytes runs past the launcher data section; the launcher stops at every "
     "start (\"couldn't decode attached data\")\n", inspected(with_index(INTACT, index_size=0x7FFFFFFF))),
    ("inspect an index without its end marker", launcher(with_index(INTACT, index_size=INTACT_INDEX_SIZE - 2)),
     ["inspect", "l.exe", "--no-verify"], 1,
     "paxolt: l.exe: its index has no end marker; the launcher stops at every start (\"couldn't decode attached "
     "data\")\n", inspected(with_index(INTACT, index_size=INTACT_INDEX_SIZE - 2), records=None)),
    ("inspect an index with bytes after its end marker", launcher(with_index(INTACT, index=b"\0\0")),
     ["inspect", "l.exe"], 1,
     f"paxolt: l.exe: its index has {INTACT_INDEX_SIZE - 2} bytes after its end marker; the launcher stops at every "
     "start (\"couldn't decode attached data\")\n", inspected(INTACT)),
    ("inspect an index with a name that climbs",
     launcher(with_index(INTACT, index=index_of([INSPECTED[0], ("..\\aaa.txt", b"a")]))), ["inspect", "l.exe"], 1,
     "paxolt: l.exe: its index holds the record name '..\\aaa.txt', which has a '.' or '..' component; the launcher "
     "stops at every start (\"couldn't decode attached data\")\n", inspected(INTACT)),
    ("inspect an index whose crc is not the stream's",
     launcher(with_index(INTACT, index=index_of([INSPECTED[0], ("data\\a.txt", 0x1234)]))), ["inspect", "l.exe"], 1,
     f"paxolt: l.exe: record 'data\\a.txt' has the crc {zlib.crc32(b'a'):08x} in the attached data and 00001234 in "
     "its index\n", inspected(INTACT, records=[INSPECTED[0], ("data\\a.txt", b"a", 0x1234)])),
    ("inspect an index with a record less",
     launcher(with_index(INTACT, index=ONE_RECORD_INDEX, index_size=len(ONE_RECORD_INDEX))), ["inspect", "l.exe"], 1,
     "paxolt: l.exe: the attached data holds more records than its index, the first not in it 'data\\a.txt'\n",
     inspected(with_index(INTACT, index_size=len(ONE_RECORD_INDEX)), records=INSPECTED[:1])),
    ("inspect a name the packer refuses",
     launcher(launcher_of(block_of(INSPECTED[0], ("COX", b"a")), [("COX", "CON")])), ["inspect", "l.exe"], 1,
     "paxolt: l.exe: record name 'CON' uses a name that Windows reserves for a device (CON, PRN, AUX, NUL, COM1-9, "
     "LPT1-9, COM¹-³, LPT¹-³)\n", inspected(launcher_of(block_of(INSPECTED[0], ("COX", b"a"))), records=[INSPECTED[0], ("CON", b"a")])),
    ("inspect a content that is not its crc",
     launcher(launcher_of(block_of(INSPECTED[0], ("data\\a.txt", b"a", 0x1234)))), ["inspect", "l.exe"], 1,
     f"paxolt: l.exe: record 'data\\a.txt' has the crc 00001234, but its content's CRC-32 is {zlib.crc32(b'a'):08x}: "
     "this copy of the launcher is damaged, and it stops at every start\n",
     inspected(launcher_of(block_of(INSPECTED[0], ("data\\a.txt", b"a", 0x1234))),
               records=[INSPECTED[0], ("data\\a.txt", b"a", 0x1234)])),
    ("inspect a stream that does not decode", launcher(NOT_DECODING), ["inspect", "l.exe"], 1,
     "paxolt: l.exe: the attached data does not decode: Restored data doesn't match checksum\n",
     inspected(NOT_DECODING, decodes=False)),
    ("inspect without an index or decoding", launcher(NOT_DECODING), ["inspect", "l.exe", "--no-verify"], 0, "",
     inspected(NOT_DECODING, records=None) + "files      not listed: the launcher has no index, and --no-verify "
     "reads no attached data\n"),
]


def padding(units):
    """Folder names of 'p' and the separators between them, `units` UTF-16 units in all."""
    folders = []
    while units > 201:
        folders.append("p" * 200)
        units -= 201
    return "\\".join(folders + ["p" * units])


# The target folder the launcher holds for a spec, once the system has made it a full path,
# written out beside the spec: the tool counts its UTF-16 units as the launcher does, so the
# longest name of APP, bin\tool.dll (12 units), that just fits is written (with the warning
# that the application's paths need long paths enabled), and one unit more is refused.
IDENTITY = ["--company", "Quorlen, LLC", "--product", "Varnok", "--version", "1.4.0.0"]
for what, spec, held in [
        ("a plain folder", "C:\\", "C:\\"),
        ("dots and spaces in folder names", "C:\\a.b c\\", "C:\\a.b c\\"),
        ("separators doubled or forward and '.' folders", "C:\\\\x/./y//", "C:\\x\\y\\"),
        ("a build-time value", "C:\\{COMPANY}\\", "C:\\Quorlen, LLC\\"),
        ("the build's value, of 8 digits", "C:\\{BUILD}\\", "C:\\01234567\\"),
        ("characters beyond the Basic Multilingual Plane", "C:\\\U0001F600\U0001F600\\", "C:\\\U0001F600\U0001F600\\"),
        ("the \\\\?\\ form, its prefix counted", "\\\\?\\C:\\x\\", "\\\\?\\C:\\x\\")]:
    for over in (0, 1):
        rest = padding(4095 - 1 - 12 + over - len(held.encode("utf-16-le")) // 2)
        args = build("--path-spec", spec + rest) + IDENTITY
        if over:
            CASES.append((f"target path one unit over: {what}", APP, args, 1,
                          "paxolt: name 'bin/tool.dll' cannot fit: with the target folder it needs at least 4096 "
                          "UTF-16 units, and a target path holds at most 4095\n"))
        else:
            shown = (spec + rest).replace("{COMPANY}", "Quorlen, LLC").replace("{BUILD}", "{build}")
            CASES.append((f"target path that just fits: {what}", APP, args, 0,
                          "paxolt: warning: 2 names pass 259 UTF-16 units below a typical target folder (4082 units, "
                          "for a user name of 20), the longest 'bin/tool.dll' at 4095: the application needs long "
                          "paths enabled on the user's machine\n", wrote("out/l.exe", 2, shown, "gui")))



# The execution level: the main executable's manifest (RT_MANIFEST 1) as Windows reads it,
# whatever its encoding and prefixes, and what the launcher asks for as a result.
def manifest(inside, root="assembly", declarations='xmlns="urn:schemas-microsoft-com:asm.v1"'):
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n<{root} {declarations} '
            f'manifestVersion="1.0">{inside}</{root}>')


def trust(inside, tag="trustInfo", declarations=' xmlns="urn:schemas-microsoft-com:asm.v3"', prefix=""):
    p = prefix
    return (f"<{p}{tag}{declarations}><{p}security><{p}requestedPrivileges>{inside}</{p}requestedPrivileges>"
            f"</{p}security></{p}{tag}>")


def asks(level, ui_access="false", **more):
    return trust(f'<requestedExecutionLevel level="{level}" uiAccess="{ui_access}"/>', **more)


def with_manifest(text, encoding="utf-8", manifest_id=1, main="app.exe", **beside):
    """The application with a main executable whose manifest resource `manifest_id` holds
    `text` (none when it is None), and more files, such as a manifest file beside it."""
    version = small_pe.version_data((1, 0, 0, 0), [english(Company_Name="Acme", Product_Name="Rocket")])
    resources = {small_pe.RT_VERSION: {1: {0x409: version}}}
    if text is not None:
        data = text.encode(encoding) if isinstance(text, str) else text
        resources[small_pe.RT_MANIFEST] = {manifest_id: {0x409: data}}
    return {main: small_pe.image(resources), "bin/tool.dll": b"x",
            **{name: content.encode() if isinstance(content, str) else content for name, content in beside.items()}}


ROCKET = "{CACHE_DIR}\\Acme\\Rocket\\1.0.0.0-{build}"
ADMIN = manifest(asks("requireAdministrator"))
UI_ACCESS = manifest(asks("asInvoker", "true"))
BROKEN = manifest(asks("requireAdministrator")[:-len("</trustInfo>")])


def kept(reason):
    """The warning about a manifest whose level cannot be read."""
    return f"paxolt: warning: 'app.exe': its manifest {reason}; the launcher asks for as-invoker (--execution-level " \
           "sets another)\n"


def ui_access_refused(main="app.exe"):
    return (f"paxolt: main executable '{main}' asks for uiAccess, which Windows grants only to a signed program in a "
            "secure folder (Program Files, System32): an unpacked program never sits in one, and its launcher would "
            "pass uiAccess on to it unchecked\n")


ADMIN_LAUNCHER = launcher_of(block_of(*INSPECTED), more=("--execution-level", "require-administrator"))
CASES += [
    # what, manifest (text or bytes), arguments after build(), level, warning
    (f"level: {what}", with_manifest(text), build(*more), 0, warning, wrote("out/l.exe", 2, ROCKET, level=level))
    for what, text, more, level, warning in [
        ("a main that asks for administrator", ADMIN, (), "require-administrator", ""),
        ("highest available in asm.v2 under the prefix of older tools",
         manifest(trust('<ms_asmv2:requestedExecutionLevel level="highestAvailable" uiAccess="false">'
                        "</ms_asmv2:requestedExecutionLevel>", prefix="ms_asmv2:",
                        declarations=' xmlns:ms_asmv2="urn:schemas-microsoft-com:asm.v2"')),
         (), "highest-available", ""),
        ("asInvoker", manifest(asks("asInvoker")), (), "as-invoker", ""),
        ("UTF-16 with its byte order mark", b"\xff\xfe" + ADMIN.encode("utf-16-le"), (), "require-administrator", ""),
        ("big-endian UTF-16", b"\xfe\xff" + ADMIN.encode("utf-16-be"), (), "require-administrator", ""),
        ("UTF-16 without a byte order mark", ADMIN.encode("utf-16-le"), (), "require-administrator", ""),
        ("UTF-8 with its byte order mark", manifest(asks("highestAvailable")).encode("utf-8-sig"), (),
         "highest-available", ""),
        ("trustInfo in the assembly's own namespace", manifest(asks("requireAdministrator", declarations="")), (),
         "require-administrator", ""),
        ("a prefixed root and asm.v3 under another prefix",
         manifest(asks("highestAvailable", prefix="asmv3:", declarations="").replace(
             "<requestedExecutionLevel", "<asmv3:requestedExecutionLevel"), root="asmv1:assembly",
             declarations='xmlns:asmv1="urn:schemas-microsoft-com:asm.v1" '
                          'xmlns:asmv3="urn:schemas-microsoft-com:asm.v3"'), (), "highest-available", ""),
        ("a character reference and single quotes",
         manifest(trust("<requestedExecutionLevel level='require&#x41;dministrator' uiAccess='false'/>")), (),
         "require-administrator", ""),
        ("a namespace Windows does not read", manifest(asks("requireAdministrator", declarations=' xmlns="urn:x"')),
         (), "as-invoker", ""),
        ("a level in a comment", manifest("<!-- " + asks("requireAdministrator") + " -->"), (), "as-invoker", ""),
        ("a level outside trustInfo", manifest('<requestedExecutionLevel level="requireAdministrator"/>'), (),
         "as-invoker", ""),
        ("a level Windows does not know", manifest(asks("administrator")), (), "as-invoker",
         kept("asks for the execution level 'administrator', which Windows does not know")),
        ("uiAccess that is neither true nor false", manifest(asks("requireAdministrator", "yes")), (), "as-invoker",
         kept("asks for uiAccess 'yes', which Windows does not know")),
        ("a manifest that is not well-formed", BROKEN, (), "as-invoker",
         kept("is not well-formed XML: the end tag </assembly> closes no open element of that name")),
        ("entities that would expand a thousand-fold",
         '<?xml version="1.0"?><!DOCTYPE assembly [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;'
         '&a;&a;">]>' + ADMIN.split("?>", 1)[1].replace("requireAdministrator", "&b;"), (), "as-invoker",
         kept("has a document type declaration, which no manifest needs")),
        ("elements nested a hundred thousand deep", manifest("<a>" * 100000 + "</a>" * 100000 + asks(
            "requireAdministrator")), (), "as-invoker",
         kept("is not well-formed XML: its elements nest deeper than 256")),
        # The option wins both ways.
        ("the option down to as-invoker", ADMIN, ("--execution-level", "as-invoker"), "as-invoker", ""),
        ("the option up to administrator", manifest(asks("asInvoker")), ("--execution-level", "require-administrator"),
         "require-administrator", ""),
        ("the option over a manifest that is not well-formed", BROKEN, ("--execution-level", "highest-available"),
         "highest-available", ""),
    ]
] + [
    ("level: a manifest under id 2, which no program starts with", with_manifest(ADMIN, manifest_id=2), build(), 0, "",
     wrote("out/l.exe", 2, ROCKET)),
    ("level: the option up from the default", APP,
     build("--company", "A", "--product", "B", "--version", "1.0.0.0", "--execution-level", "highest-available"), 0, "",
     wrote("out/l.exe", 2, "{CACHE_DIR}\\A\\B\\1.0.0.0-{build}", "gui", "highest-available")),
    ("level: a ready block, the option up", app(**{"../b.block": GOOD_BLOCK}),
     build_block("--company", "A", "--product", "B", "--version", "1.0.0.0", "--execution-level",
                 "require-administrator"), 0, "",
     wrote("out/l.exe", 1, "{CACHE_DIR}\\A\\B\\1.0.0.0-{build}", "gui", "require-administrator")),
    ("level: an option value Windows does not know", APP, build("--execution-level", "admin"), 1,
     "paxolt: invalid execution level 'admin': expected as-invoker, highest-available or require-administrator\n"),
    ("level: pack says what a block's launcher will not see", with_manifest(ADMIN), pack(), 0,
     "paxolt: warning: 'app.exe' asks Windows for require-administrator; a launcher built around this block asks for "
     "as-invoker unless --execution-level says otherwise\n"),
    ("level: the option with pack", APP, pack("--execution-level", "as-invoker"), 2,
     "paxolt: option '--execution-level' does not apply to pack" + USAGE),
    ("level: inspect a launcher that asks for administrator", launcher(ADMIN_LAUNCHER), ["inspect", "l.exe"], 0, "",
     inspected(ADMIN_LAUNCHER, level="require-administrator")),
]

# A main without a manifest of its own may keep it in a file beside it, found letter case
# aside and read by the same rules; its own manifest comes first, as on Windows.
EXTERNAL = "app.exe.manifest"
CASES += [
    (f"level from a file beside the main: {what}", files, build(*more, main=main), 0, warning,
     wrote("out/l.exe", 3, ROCKET, level=level))
    for what, files, more, main, level, warning in [
        ("asks for administrator", with_manifest(None, **{EXTERNAL: ADMIN}), (), "app.exe", "require-administrator",
         ""),
        ("its name in other letter case", with_manifest(None, **{"APP.EXE.Manifest": ADMIN}), (), "app.exe",
         "require-administrator", ""),
        ("the main in a folder", with_manifest(None, main="bin/app.exe", **{"bin/app.exe.manifest": ADMIN}), (),
         "bin/app.exe", "require-administrator", ""),
        ("a file in another folder is not the main's", with_manifest(None, main="bin/app.exe", **{EXTERNAL: ADMIN}),
         (), "bin/app.exe", "as-invoker", ""),
        ("the main's own manifest comes first", with_manifest(manifest(asks("asInvoker")), **{EXTERNAL: ADMIN}), (),
         "app.exe", "as-invoker", ""),
        ("UTF-16 with its byte order mark", with_manifest(None, **{EXTERNAL: b"\xff\xfe" + ADMIN.encode("utf-16-le")}),
         (), "app.exe", "require-administrator", ""),
        ("not well-formed", with_manifest(None, **{EXTERNAL: BROKEN}), (), "app.exe", "as-invoker",
         "paxolt: warning: 'app.exe': its manifest 'app.exe.manifest' is not well-formed XML: the end tag </assembly> "
         "closes no open element of that name; the launcher asks for as-invoker (--execution-level sets another)\n"),
        ("the option over it", with_manifest(None, **{EXTERNAL: ADMIN}), ("--execution-level", "as-invoker"),
         "app.exe", "as-invoker", ""),
    ]
] + [
    ("level from a file beside the main: pack says what a block's launcher will not see",
     with_manifest(None, **{EXTERNAL: ADMIN}), pack(), 0,
     "paxolt: warning: 'app.exe' asks Windows for require-administrator; a launcher built around this block asks for "
     "as-invoker unless --execution-level says otherwise\n"),
]

# A main that asks for uiAccess is refused, whatever the option and wherever its manifest is.
CASES += [
    (f"uiAccess refused: {what}", files, args, 1, ui_access_refused())
    for what, files, args in [
        ("in its own manifest", with_manifest(UI_ACCESS), build()),
        ("with administrator", with_manifest(manifest(asks("requireAdministrator", "true"))), build()),
        ("the option does not change it", with_manifest(UI_ACCESS), build("--execution-level", "as-invoker")),
        ("in a file beside it", with_manifest(None, **{EXTERNAL: UI_ACCESS}), build()),
        ("packed alone", with_manifest(UI_ACCESS), pack()),
    ]
]


# Windows takes the Latin-1 superscripts ¹ ² ³ as digits of COM and LPT device names: such a
# name is refused wherever a device name is, and a product of that name gets a folder name.
CASES += [
    (f"device name with a superscript digit: {name}", with_names(name), pack(), 1,
     f"paxolt: name '{name}' uses a name that Windows reserves for a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, "
     "COM¹-³, LPT¹-³)\n")
    for name in ("COM¹", "sub/lpt².txt", "Com³ .log")
] + [
    ("a product that is a device name with a superscript digit",
     with_version_data(english(Company_Name="Acme", Product_Name="LPT¹")), build(), 0,
     "paxolt: warning: 'app.exe' has version data whose product 'LPT¹' is no folder name: the launcher unpacks to "
     "'_LPT¹' for {PRODUCT}, and its version data keeps it as written (--product sets another)\n",
     wrote("out/l.exe", 2, "{CACHE_DIR}\\Acme\\_LPT¹\\2.3.4.5-{build}")),
]

# A name that passes 259 units below a typical target folder (C:\Users\, a user name of 20
# units, \AppData\Local or \AppData\Local\Temp, then the spec's build-time values) is
# packed with a warning, one unit less without one.
for what, spec, folder, shown in [
        ("the default spec", None, 64, "{CACHE_DIR}\\A\\B\\1.0.0.0-{build}"),
        ("the temporary folder", "{TEMP}\\{PRODUCT}", 50, "{TEMP}\\B"),
        ("the profile", "{HOME}\\.b", 32, "{HOME}\\.b"),
        ("a drive", "D:\\Apps\\{PRODUCT}", 9, "D:\\Apps\\B")]:
    for over in (0, 1):
        name = "sub/" + "n" * (259 - folder - 1 - 4 + over)
        args = build(*(("--path-spec", spec) if spec else ()), "--company", "A", "--product", "B",
                     "--version", "1.0.0.0")
        warning = (f"paxolt: warning: 1 name passes 259 UTF-16 units below a typical target folder ({folder} units, "
                   f"for a user name of 20), the longest '{name}' at 260: the application needs long paths enabled "
                   "on the user's machine\n") if over else ""
        CASES.append((f"long paths: a name {'one unit past' if over else 'at'} the limit below {what}",
                      app(**{name: b""}), args, 0, warning, wrote("out/l.exe", 3, shown, "gui")))
CASES.append(("long paths: of several names the longest is named", app(**{"a/" + "n" * 200: b"", "b/" + "n" * 196: b""}),
              build("--company", "A", "--product", "B", "--version", "1.0.0.0"), 0,
              "paxolt: warning: 2 names pass 259 UTF-16 units below a typical target folder (64 units, for a user name "
              f"of 20), the longest 'a/{'n' * 200}' at 267: the application needs long paths enabled on the user's "
              "machine\n", wrote("out/l.exe", 4, "{CACHE_DIR}\\A\\B\\1.0.0.0-{build}", "gui")))

# Options as people write them: --name=value, a response file, letter case and typing
# slips met with the closest names, -q and -v.
IDENTITY_AB = ["--company", "A", "--product", "B", "--version", "1.0.0.0"]
AB = "{CACHE_DIR}\\A\\B\\1.0.0.0-{build}"
CASES += [
    ("options as --name=value, split at the first '='", APP,
     ["build", "app", "--main=app.exe", "--output=out/l.exe", "--company=A=B", "--product=B", "--version=1.0.0.0"], 0,
     "", wrote("out/l.exe", 2, "{CACHE_DIR}\\A=B\\B\\1.0.0.0-{build}", "gui")),
    ("a switch given a value", APP, build("--fast=yes"), 2, "paxolt: option '--fast' takes no value" + USAGE),
    ("arguments from a response file, one a line, an @ in a value as written",
     app(**{"../args.txt": b"\xef\xbb\xbfapp\r\n--main\r\napp.exe\n--product\n@B\n--company\nA\r\n"}),
     ["build", "@args.txt", "--version", "1.0.0.0", "-o", "out/l.exe"], 0, "",
     wrote("out/l.exe", 2, "{CACHE_DIR}\\A\\@B\\1.0.0.0-{build}", "gui")),
    ("a response file that names another, and one that names itself",
     app(**{"../a.txt": b"app\n@b.txt\n", "../b.txt": b"--main\napp.exe\n@self.txt\n", "../self.txt": b"@self.txt\n"}),
     ["build", "@a.txt", "-o", "out/l.exe"], 2,
     "paxolt: more than 64 response files: does 'self.txt' name itself?" + USAGE),
    ("a response file that cannot be read", APP, ["build", "@none.txt"], 2,
     "paxolt: cannot read response file 'none.txt': No such file or directory" + USAGE),
    ("quiet: a warning and the summary left out", with_version_data(english(Product_Name="Rocket")), build("-q"), 0, ""),
    ("quiet: an error still said", APP, build("--quiet", main="nope.exe"), 1,
     "paxolt: main executable 'nope.exe' is not a file inside 'app'\n"),
    ("quiet and verbose together", APP, pack("-q", "-v"), 2, "paxolt: --quiet and --verbose contradict each other" + USAGE),
    # A block keeps files only: the identity belongs to the launcher built around it.
    ("pack refuses an identity it cannot keep", APP, pack("--version", "1.0.0.0"), 2,
     "paxolt: option '--version' does not apply to pack: a block keeps no identity; give it to 'paxolt build "
     "--attached-data'" + USAGE),
    # --main as Windows writes it, on either tool; the README's Java example.
    ("--main with backslashes", app(**{"jre/bin/java.exe": APP["app.exe"]}),
     build("--company", "A", "--product", "B", "--version", "1.0.0.0", main="jre\\bin\\java.exe"), 0, "",
     wrote("out/l.exe", 3, AB, "gui")),
    ("pack with --main with backslashes", app(**{"jre/bin/java.exe": APP["app.exe"]}), pack(main="jre\\bin\\java.exe"),
     0, ""),
    ("{APP_DIR} spelled as cmd.exe would", APP, build("--arg", "%App_Dir%\\main.js", *IDENTITY_AB), 0,
     "paxolt: warning: --arg '%App_Dir%\\main.js' holds %App_Dir%, which the launcher passes as written: the unpacked "
     "folder's key is {APP_DIR}\n", wrote("out/l.exe", 2, AB, "gui")),
    ("{APP_DIR} spelled as a POSIX shell would", APP, build("--env", "NODE_PATH=${APP_DIR}/lib", *IDENTITY_AB), 0,
     "paxolt: warning: --env 'NODE_PATH=${APP_DIR}/lib' holds ${APP_DIR}, which the launcher passes as written: the "
     "unpacked folder's key is {APP_DIR}\n", wrote("out/l.exe", 2, AB, "gui")),
    # -o never replaces a file it did not write without --force.
    ("-o over a file that is no launcher", app(**{"../out/notes.exe": b"keep me"}),
     ["build", "app", "--main", "app.exe", "-o", "out/notes.exe"], 1,
     "paxolt: cannot write 'out/notes.exe': it exists and is no launcher that paxolt wrote; give --force to replace "
     "it\n"),
    ("-o over a file that is no launcher, with --force", app(**{"../out/l.exe": b"keep me"}),
     build("--force", *IDENTITY_AB), 0, "", wrote("out/l.exe", 2, AB, "gui")),
    ("-o over a launcher paxolt wrote", app(**{"../out/l.exe": INTACT}), build(*IDENTITY_AB), 0, "",
     wrote("out/l.exe", 2, AB, "gui")),
    ("pack -o over a file that is no block", app(**{"../out/b": b"PAXOLT? no"}), pack(), 1,
     "paxolt: cannot write 'out/b': it exists and is no block that paxolt wrote; give --force to replace it\n"),
    ("pack -o over a block", app(**{"../out/b": GOOD_BLOCK}), pack(), 0, ""),
] + [
    (f"did you mean: {what}", APP, build(given), 2, f"paxolt: unknown option '{given}'" +
     (f"; did you mean {closest}?" if closest else "") + USAGE)
    for what, given, closest in [
        ("two letters swapped", "--outptu", "'--output'"),
        ("another letter case", "--Main", "'--main'"),
        ("a short name in another case", "-O", "'-o'"),
        ("one dash", "-exclude", "'--exclude'"),
        ("a letter missing", "--exlude", "'--exclude'"),
        ("as close to two", "--verison", "'--version'"),
        ("nothing close", "--frobnicate", None),
        ("a short name of no option", "-x", None),
    ]
] + [
    (f"--main that names no file: {what}", APP, command(main=given), 1,
     f"paxolt: main executable '{given}' is not a file inside 'app'" + (f"; did you mean {closest}?" if closest else "")
     + "\n")
    for what, command, given, closest in [
        ("another letter case", build, "APP.exe", "'app.exe'"),
        ("a letter missing, below a folder", pack, "bin\\tol.dll", "'bin/tool.dll'"),
        ("nothing close", build, "setup.exe", None),
    ]
]


# --exclude: which of these files a pattern leaves out, by the count the summary gives and
# the pattern that leaves out nothing; the main executable is never left out.
EXCLUDED = app(**{"a.pdb": b"", "bin/b.PDB": b"", "bin/deep/c.pdb": b"", "bin/deep/d.txt": b"",
                  "docs/x/readme.txt": b"", "docs.txt": b"", "src/z.txt": b"", "src/q/r/z.txt": b""})
for what, patterns, left in [
        ("a name pattern at any depth, letter case aside", ["*.pdb"], 7),
        ("a pattern with a folder, from the top", ["bin/*.pdb"], 9),
        ("** across folders", ["bin/**/*.pdb"], 8),
        ("a folder and all it holds", ["docs"], 9),
        ("** at the start and at the end", ["**/q/**"], 9),
        ("a leading / anchors, ? stands for one character", ["/src/?.txt", "do?s.*"], 8),
        ("patterns together", ["*.pdb", "docs", "src"], 4)]:
    CASES.append((f"exclude: {what}", EXCLUDED,
                  build(*[arg for pattern in patterns for arg in ("--exclude", pattern)], *IDENTITY_AB), 0, "",
                  wrote("out/l.exe", left, AB, "gui")))
CASES += [
    ("exclude: a pattern that leaves out nothing", APP, build("--exclude", "*.pdb", *IDENTITY_AB), 0,
     "paxolt: warning: --exclude '*.pdb' leaves out nothing: no file or folder matches it\n",
     wrote("out/l.exe", 2, AB, "gui")),
    ("exclude: never the main executable", APP, pack("--exclude", "*.exe"), 1,
     "paxolt: main executable 'app.exe' is left out by --exclude '*.exe'\n"),
    ("version control data and secrets are packed with a warning",
     app(**{".git/HEAD": b"ref", ".git/config": b"", ".svn/wc.db": b"", "conf/.env": b"KEY=1", "conf/app.env": b""}),
     build(*IDENTITY_AB), 0,
     "paxolt: warning: packing 4 files of version control data or secrets ('.git', '.svn' and 'conf/.env'), which "
     "every user of the launcher gets; --exclude leaves them out\n", wrote("out/l.exe", 7, AB, "gui")),
    ("version control data left out", app(**{".git/HEAD": b"ref", "sub/.git": b"gitdir: x", "sub/a.txt": b""}),
     build("--exclude", ".git", *IDENTITY_AB), 0, "", wrote("out/l.exe", 3, AB, "gui")),
    # No record carries a folder: an empty one is named, the topmost of each empty tree.
    ("empty folders are named", app(**{"logs": ("dir",), "cache/a/b": ("dir",), "bin/plugins": ("dir",)}),
     build(*IDENTITY_AB), 0,
     "paxolt: warning: 3 folders hold no file to pack, and the launcher does not make them ('bin/plugins', 'cache' "
     "and 'logs'); an application that needs an empty folder must make it itself\n",
     wrote("out/l.exe", 2, AB, "gui")),
    ("a folder emptied by --exclude is named", app(**{"symbols/a.pdb": b""}), pack("--exclude", "*.pdb"), 0,
     "paxolt: warning: 1 folder holds no file to pack, and the launcher does not make it ('symbols'); an application "
     "that needs an empty folder must make it itself\n"),
]


# The version when the fixed PRODUCTVERSION is 0.0.0.0: the ProductVersion string's leading
# numbers, else the fixed FILEVERSION, said in a warning.
def versioned(product_version=None, file_version=(0, 0, 0, 0)):
    strings = {"CompanyName": "Acme", "ProductName": "Rocket"}
    if product_version is not None:
        strings["ProductVersion"] = product_version
    return app(**{"app.exe": small_pe.program([("040904B0", strings)], (0, 0, 0, 0), file_version=file_version)})


for what, folder, version, source in [
        ("a version string with a suffix", versioned("3.0.1-beta", (9, 9, 9, 9)), "3.0.1.0",
         "from its ProductVersion string '3.0.1-beta'"),
        ("a version string of two numbers", versioned("2.1"), "2.1.0.0", "from its ProductVersion string '2.1'"),
        ("no version string, a FILEVERSION", versioned(None, (1, 2, 3, 4)), "1.2.3.4", "from its FILEVERSION"),
        ("a version string that is no version", versioned("beta", (5, 0, 0, 0)), "5.0.0.0", "from its FILEVERSION")]:
    CASES.append((f"version: {what}", folder, build(), 0,
                  f"paxolt: warning: 'app.exe' has a PRODUCTVERSION of 0.0.0.0; the launcher's version is {version}, "
                  f"{source} (--version sets another)\n",
                  wrote("out/l.exe", 2, f"{{CACHE_DIR}}\\Acme\\Rocket\\{version}-{{build}}")))
CASES += [
    ("version: nothing but zeros", versioned("0.0"), build(), 0,
     "paxolt: warning: 'app.exe' has a PRODUCTVERSION of 0.0.0.0, and neither its ProductVersion string nor its "
     "FILEVERSION gives another: the launcher's version is 0.0.0.0 (--version sets another)\n",
     wrote("out/l.exe", 2, "{CACHE_DIR}\\Acme\\Rocket\\0.0.0.0-{build}")),
    ("version: the option wins without a word", versioned("2.1"), build("--version", "7.0.0.0"), 0, "",
     wrote("out/l.exe", 2, "{CACHE_DIR}\\Acme\\Rocket\\7.0.0.0-{build}")),
]


# With --working-directory app the application starts in its target folder, which Windows
# refuses as a current directory from 258 units on a typical machine: a warning says so.
WORKING_DIRECTORY_SPEC = "C:\\" + "p" * 200 + "\\"
for units in (257, 258):
    for directory in ("app", "inherit"):
        spec = WORKING_DIRECTORY_SPEC + "q" * (units - 204)
        names = "2 names pass" if units + 1 + 7 > 259 else "1 name passes"
        warnings = (f"paxolt: warning: {names} 259 UTF-16 units below a typical target folder ({units} units, for a "
                    f"user name of 20), the longest 'bin/tool.dll' at {units + 13}: the application needs long paths "
                    "enabled on the user's machine\n")
        if directory == "app" and units >= 258:
            warnings += (f"paxolt: warning: with --working-directory app the application starts in its target folder, "
                         f"{units} UTF-16 units on a typical machine (for a user name of 20): Windows starts no program "
                         "in a current directory of 258 units or more, so the launcher gives it the folder's short "
                         "(8.3) form, which a volume without short names does not have; a shorter path spec avoids "
                         "that\n")
        CASES.append((f"working directory {directory} in a target folder of {units} units", APP,
                      build("--path-spec", spec, "--working-directory", directory, *IDENTITY), 0, warnings,
                      wrote("out/l.exe", 2, spec, "gui")))


def make_folder(root, files):
    if files == "file":
        open(os.path.join(root, "app"), "wb").close()
        return
    for name, data in files.items():
        path = os.path.normpath(os.path.join(root, "app", name))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(data, tuple) and data[0] == "link":
            os.symlink(data[1], path)
        elif isinstance(data, tuple) and data[0] == "fifo":
            os.mkfifo(path)
        elif isinstance(data, tuple) and data[0] == "dir":
            os.makedirs(path, exist_ok=True)
        elif isinstance(data, tuple) and data[0] == "sparse":
            with open(path, "wb") as f:
                f.truncate(data[1])
        else:
            with open(path, "wb") as f:
                f.write(data() if callable(data) else data)


def run(root, args):
    if args and args[0] == "build" and "--launcher-dir" not in args:
        args = args + ["--launcher-dir", SHARE]
    return subprocess.run([PAXOLT] + args, cwd=root, env=tool_runs.environment(root), capture_output=True,
                          timeout=300, errors="surrogateescape")


# The lines packing writes as it starts and ends when standard error is no terminal, as the
# tool's runs here are: each case that is about them sets them out as a pattern, and from
# the others they are taken out before the comparison.
STAGES = re.compile(r"paxolt: packing \d+ files?, \d+\.\d MB, at compression level \d+\n"
                    r"(paxolt: packing '[^']*', \d+ bytes\n)*"
                    r"paxolt: packed \d+ files? into \d+\.\d MB \(\d+\.\d%\)\n")


def run_case(case, root):
    _, files, args, status, stderr, *stdout = case
    if files is not None:
        make_folder(root, files)
    # What the case put there itself is not left behind by the tool.
    before = set(os.listdir(os.path.join(root, "out")))
    result = run(root, args)
    if isinstance(stderr, re.Pattern):
        stderr = result.stderr if stderr.fullmatch(result.stderr) else stderr.pattern
    else:
        result.stderr = STAGES.sub("", result.stderr, count=1)
    expected_stdout = stdout[0] if stdout else ""
    if "{build}" in expected_stdout and os.path.exists(os.path.join(root, "out", "l.exe")):
        expected_stdout = expected_stdout.replace(
            "{build}", build_of(open(os.path.join(root, "out", "l.exe"), "rb").read()))
    written = {name for name in ("l.exe", "b") if status == 0 and any(arg.endswith(f"out/{name}") for arg in args)}
    return tool_runs.problems(result, root, status, stderr.replace("{root}", os.path.realpath(root)),
                              expected_stdout, kept=before | written)


def stages(files, level, *names):
    """The stage lines of packing `files` files at `level`, with a line for each of `names`
    between them (-v); sizes as any."""
    return (rf"paxolt: packing {files} files?, \d+\.\d MB, at compression level {level}\n" +
            "".join(rf"paxolt: packing '{re.escape(name)}', \d+ bytes\n" for name in names) +
            rf"paxolt: packed {files} files? into \d+\.\d MB \(\d+\.\d%\)\n")


CASES += [
    ("stages: one line as packing starts and one as it ends", APP, pack("--fast"), 0, re.compile(stages(2, 1))),
    ("stages: verbose names each file", app(**{"lib/x.dat": b"x" * 1000}), build("-v", *IDENTITY_AB), 0,
     re.compile(stages(3, 19, "app.exe", "bin/tool.dll", "lib/x.dat")),
     wrote("out/l.exe", 3, AB, "gui")),
    ("stages: quiet says nothing", APP, pack("-q"), 0, re.compile("")),
]


# paxolt extract: (what, folder, arguments, status, standard error, standard output, the
# files expected in out/x afterwards as {name: bytes}). The launchers are written as the
# inspect cases' are; "out/x" may hold files before the run.
EXTRACTED = {"app.exe": b"app", "data/a.txt": b"a"}
EXTRACT_CASES = [
    ("every file, into a new folder", launcher(INTACT), ["extract", "l.exe", "out/x"], 0, "",
     "paxolt: extracted 2 files (4 bytes) into 'out/x'\n", EXTRACTED),
    ("a launcher without an index", launcher(with_index(INTACT, index_size=0)), ["extract", "l.exe", "out/x"], 0, "",
     "paxolt: extracted 2 files (4 bytes) into 'out/x'\n", EXTRACTED),
    ("each file named with -v, beside what is there", {"../l.exe": INTACT, "../out/x/other.txt": b"mine"},
     ["extract", "-v", "l.exe", "out/x"], 0, "paxolt: app.exe\npaxolt: data\\a.txt\n",
     "paxolt: extracted 2 files (4 bytes) into 'out/x'\n", dict(EXTRACTED, **{"other.txt": b"mine"})),
    ("an existing file is kept without --force", {"../l.exe": INTACT, "../out/x/data/a.txt": b"mine"},
     ["extract", "l.exe", "out/x"], 1, "paxolt: 'out/x/data/a.txt' exists; give --force to write over it\n", "",
     {"data/a.txt": b"mine"}),
    ("an existing file replaced with --force", {"../l.exe": INTACT, "../out/x/data/a.txt": b"mine"},
     ["extract", "l.exe", "out/x", "--force", "-q"], 0, "", "", EXTRACTED),
    ("never through a symbolic link", {"../l.exe": INTACT, "../out/x/data": ("link", "../elsewhere")},
     ["extract", "l.exe", "out/x", "--force"], 1,
     "paxolt: 'out/x/data' is a symbolic link, and extract never writes through one\n", "", {"data": "link"}),
    ("a file where a folder belongs", {"../l.exe": INTACT, "../out/x/data": b"file"},
     ["extract", "l.exe", "out/x", "--force"], 1,
     "paxolt: 'out/x/data' is a file where the folder of 'data\\a.txt' belongs\n", "", {"data": b"file"}),
    ("a name that climbs out writes nothing",
     launcher(launcher_of(block_of(*INSPECTED, ("XX\\out.txt", b"o")), [("XX\\out.txt", "..\\out.txt")])),
     ["extract", "l.exe", "out/x"], 1, "paxolt: record name '..\\out.txt' has a '.' or '..' component\n", "", None),
    ("a content that does not match its crc writes nothing",
     launcher(launcher_of(attached_data.block(attached_data.frame(attached_data.record_stream(
         [("app.exe", b"app", 1234)])))[0])), ["extract", "l.exe", "out/x"], 1,
     "paxolt: record 'app.exe' does not match its crc: the launcher is damaged\n", "", None),
    ("attached data that does not decode", launcher(NOT_DECODING), ["extract", "l.exe", "out/x"], 1,
     "paxolt: l.exe: the attached data does not decode: Restored data doesn't match checksum\n", "", None),
    ("no launcher", {"../l.exe": b"MZ"}, ["extract", "l.exe", "out/x"], 1, None, "", None),
    ("the folder is a file", {"../l.exe": INTACT, "../out/x": b"file"}, ["extract", "l.exe", "out/x"], 1,
     "paxolt: cannot extract into 'out/x': it is no folder\n", "", "file"),
    ("without the folder", launcher(INTACT), ["extract", "l.exe"], 2,
     "paxolt: extract needs the launcher and the folder to write into" + USAGE, "", None),
]


def tree(folder):
    """{name: bytes or "link"} of what lies below `folder` ('/' between names); None when
    there is nothing there, "file" when it is a file."""
    if os.path.islink(folder) or os.path.isfile(folder):
        return "file"
    if not os.path.isdir(folder):
        return None
    found = {}
    for top, dirs, names in os.walk(folder):
        for name in dirs + names:
            path = os.path.join(top, name)
            key = os.path.relpath(path, folder).replace(os.sep, "/")
            if os.path.islink(path):
                found[key] = "link"
            elif os.path.isfile(path):
                found[key] = open(path, "rb").read()
    return found


def run_extract_case(case, root):
    _, files, args, status, stderr, stdout, expected = case
    make_folder(root, files)
    result = run(root, args)
    found = []
    if stderr is None:
        stderr = result.stderr if result.returncode == status and result.stderr.count("\n") == 1 else "one line"
    found += tool_runs.problems(result, root, status, stderr, stdout, kept={"x"})
    if tree(os.path.join(root, "out", "x")) != expected:
        found.append(f"out/x holds {tree(os.path.join(root, 'out', 'x'))!r}, expected {expected!r}")
    return found


def main():
    failures = tool_runs.run_cases(CASES, run_case) + tool_runs.run_cases(EXTRACT_CASES, run_extract_case)
    version = open(os.path.join(os.path.dirname(__file__), "..", "..", "VERSION")).read().split()[0]
    for args, first_line in ((["--version"], f"paxolt {version}"), (["--help"], "usage: paxolt build APP_DIR"),
                             (["build", "--help"], "usage: paxolt build APP_DIR")):
        result = subprocess.run([PAXOLT] + args, capture_output=True, text=True)
        if result.returncode != 0 or result.stderr or not result.stdout.startswith(first_line):
            failures += 1
            print(f"FAIL {args}: {result.returncode} {result.stdout[:80]!r} {result.stderr!r}")
    result = subprocess.run([PAXOLT, "build", "--help"], capture_output=True, text=True)
    for key in ("{CACHE_DIR}", "{BUILD}", "{PROGRAM_DIR}"):
        if f"\n  {key} " not in result.stdout:
            failures += 1
            print(f"FAIL build --help does not list the path spec key {key}")
    total = len(CASES) + len(EXTRACT_CASES)
    print(f"{total - failures} of {total} cases passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
