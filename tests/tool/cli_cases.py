#!/usr/bin/env python3
"""The build tool's command line, run on the host. Every case is data: the application
folder to make, the arguments, the exit status and the exact standard error. A failing
case must also leave no file behind: nothing in the output folder, nothing in the
temporary folder; one that succeeds leaves its output alone. Usage: cli_cases.py PAXOLT LAUNCHER_DIR PROGRAM (a Windows program)
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import attached_data  # noqa: E402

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


def block_of(*records):
    return attached_data.block(attached_data.frame(attached_data.record_stream(records)))[0]


GOOD_BLOCK = block_of(("app.exe", APP["app.exe"]))
CLIMBING_BLOCK = block_of(("app.exe", APP["app.exe"]), ("..\\..\\escaped.txt", b"out"))
ABSOLUTE_BLOCK = block_of(("app.exe", APP["app.exe"]), ("C:\\x.txt", b"x"))


def with_names(*names):
    return app(**{name: b"" for name in names})


# (what, folder, arguments, status, standard error; standard output for a status of 0).
# "app" is the folder, "out" the output folder; `paxolt` runs in their parent.
CASES = [
    ("application folder missing", None, ["build", "app", "--main", "app.exe", "-o", "out/l.exe"], 1,
     "paxolt: cannot read 'app': No such file or directory\n"),
    ("application folder is a file", "file", ["build", "app", "--main", "app.exe", "-o", "out/l.exe"], 1,
     "paxolt: 'app' is not a folder\n"),
    ("main executable missing", APP, ["build", "app", "--main", "nope.exe", "-o", "out/l.exe"], 1,
     "paxolt: main executable 'nope.exe' is not a file inside 'app'\n"),
    ("main executable is a folder", APP, ["build", "app", "--main", "bin", "-o", "out/l.exe"], 1,
     "paxolt: main executable 'bin' is not a file inside 'app'\n"),
    ("main executable outside the folder", APP, ["pack", "app", "--main", "../app.exe", "-o", "out/b"], 1,
     "paxolt: name '../app.exe' has a '.' or '..' component\n"),
    ("main executable with a '.' component", APP, ["pack", "app", "--main", "./app.exe", "-o", "out/b"], 1,
     "paxolt: name './app.exe' has a '.' or '..' component\n"),
    ("main executable absolute", APP, ["pack", "app", "--main", "/app.exe", "-o", "out/b"], 1,
     "paxolt: main executable '/app.exe' is absolute; give it relative to the application folder\n"),
    ("main executable with a drive", APP, ["pack", "app", "--main", "C:app.exe", "-o", "out/b"], 1,
     "paxolt: name 'C:app.exe' holds a drive\n"),
    ("main executable with an empty folder name", APP, ["pack", "app", "--main", "bin//tool.dll", "-o", "out/b"], 1,
     "paxolt: name 'bin//tool.dll' has an empty folder name\n"),
    ("main executable name empty", APP, ["pack", "app", "--main", "", "-o", "out/b"], 1,
     "paxolt: the main executable's name is empty\n"),
    ("file that cannot be read", app(**{"gone.dll": ("link", "nowhere")}),
     ["build", "app", "--main", "app.exe", "-o", "out/l.exe"], 1,
     "paxolt: cannot read 'gone.dll' in 'app': No such file or directory\n"),
    ("neither file nor folder", app(**{"pipe": ("fifo",)}), ["pack", "app", "--main", "app.exe", "-o", "out/b"], 1,
     "paxolt: 'pipe' in 'app' is neither a file nor a folder\n"),
    ("name over 1023 units", app(**{f"{LONG}/{LONG}/{LONG}/{LONG}/{LONG[:20]}": b""}),
     ["pack", "app", "--main", "app.exe", "-o", "out/b"], 1,
     f"paxolt: name '{LONG}/{LONG}/{LONG}/{LONG}/{LONG[:20]}' has 1024 UTF-16 units; the most is 1023\n"),
    ("names that differ in ASCII case", with_names("Readme.txt", "README.TXT"),
     ["build", "app", "--main", "app.exe", "-o", "out/l.exe"], 1,
     "paxolt: names 'README.TXT' and 'Readme.txt' are the same when letter case is ignored, as it is on Windows\n"),
    ("names that differ in non-ASCII case", with_names("Grüße/ÉTÉ.txt", "grüsse/x", "GRÜßE/été.txt"),
     ["pack", "app", "--main", "app.exe", "-o", "out/b"], 1,
     "paxolt: names 'GRÜßE/été.txt' and 'Grüße/ÉTÉ.txt' are the same when letter case is ignored, as it is on Windows\n"),
    ("a file and a folder that differ in case", with_names("lib", "LIB/x.dll"),
     ["pack", "app", "--main", "app.exe", "-o", "out/b"], 1,
     "paxolt: file 'lib' and the folder of 'LIB/x.dll' are the same when letter case is ignored, as it is on Windows\n"),
    ("joined target path too long", app(**{f"{LONG}/{LONG}/{LONG}/{LONG}": b""}),
     ["build", "app", "--main", "app.exe", "-o", "out/l.exe", "--path-spec", "C:\\" + "p" * 3089], 1,
     "paxolt: name '" + "/".join([LONG] * 4) + "' cannot fit: with the target folder it needs at least 4096 "
     "UTF-16 units, and a target path holds at most 4095\n"),
    ("name with a drive", with_names("c:x.txt"), ["pack", "app", "--main", "app.exe", "-o", "out/b"], 1,
     "paxolt: name 'c:x.txt' holds a drive\n"),
    ("name with a colon", with_names("sub/x:y"), ["pack", "app", "--main", "app.exe", "-o", "out/b"], 1,
     "paxolt: name 'sub/x:y' holds the character ':', which Windows does not allow in file names\n"),
    ("name with a backslash", with_names("back\\slash"), ["pack", "app", "--main", "app.exe", "-o", "out/b"], 1,
     "paxolt: name 'back\\slash' holds the character '\\', which Windows does not allow in file names\n"),
    ("name with a control character", with_names("tab\there"), ["pack", "app", "--main", "app.exe", "-o", "out/b"],
     1, "paxolt: name 'tab\there' holds the character U+0009, which Windows does not allow in file names\n"),
    ("name ending in a dot", with_names("sub./x"), ["pack", "app", "--main", "app.exe", "-o", "out/b"], 1,
     "paxolt: name 'sub./x' has a folder or file name that ends in a dot or space, which Windows would drop\n"),
    ("device name", with_names("data/Nul.txt"), ["pack", "app", "--main", "app.exe", "-o", "out/b"], 1,
     "paxolt: name 'data/Nul.txt' uses a name that Windows reserves for a device (CON, PRN, AUX, NUL, COM1-9, "
     "LPT1-9)\n"),
    ("name that is not UTF-8", app(**{b"bad\xff".decode("utf-8", "surrogateescape"): b""}),
     ["pack", "app", "--main", "app.exe", "-o", "out/b"], 1,
     "paxolt: name 'bad\udcff' is not valid UTF-8\n"),
    ("version not four numbers", APP, ["build", "app", "--main", "app.exe", "-o", "out/l.exe", "--version", "1.2.3"],
     1, "paxolt: invalid version '1.2.3': expected four numbers from 0 to 65535, such as 1.4.0.0\n"),
    ("path spec with a control character", APP,
     ["build", "app", "--main", "app.exe", "-o", "out/l.exe", "--path-spec", "a\tb"], 1,
     "paxolt: invalid path spec: it holds a control character\n"),
    ("level out of range", APP, ["pack", "app", "--main", "app.exe", "-o", "out/b", "--level", "23"], 1,
     "paxolt: invalid level '23': expected a number from 1 to 22\n"),
    ("launcher image missing", APP, ["build", "app", "--main", "app.exe", "-o", "out/l.exe", "--launcher-dir", "no"],
     1, "paxolt: no launcher image in 'no' (it holds launcher.exe)\n"),
    ("main executable no program", app(**{"app.exe": b"MZ"}), ["build", "app", "--main", "app.exe", "-o", "out/l.exe"],
     1, "paxolt: main executable 'app.exe' has no MZ header\n"),
    ("a batch file as the main program", app(**{"run.bat": b"@echo off\r\n"}),
     ["pack", "app", "--main", "run.bat", "-o", "out/b"], 1, "paxolt: main executable 'run.bat' has no MZ header\n"),
    ("main executable a DLL", app(**{"app.exe": as_dll(APP["app.exe"])}), ["build", "app", "--main", "app.exe", "-o", "out/l.exe"],
     1, "paxolt: main executable 'app.exe' is a DLL, not a program\n"),
    ("company that cannot be a folder name", APP,
     ["build", "app", "--main", "app.exe", "-o", "out/l.exe", "--company", "Acme?"], 1,
     "paxolt: 'Acme?' cannot stand for {COMPANY} in the path spec: as a folder name it holds the character '?', "
     "which Windows does not allow in file names\n"),
    ("product that is a device name", APP,
     ["build", "app", "--main", "app.exe", "-o", "out/l.exe", "--company", "Acme", "--product", "con"], 1,
     "paxolt: 'con' cannot stand for {PRODUCT} in the path spec: as a folder name it uses a name that Windows "
     "reserves for a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9)\n"),
    ("company over its 255 units", APP,
     ["build", "app", "--main", "app.exe", "-o", "out/l.exe", "--company", "c" * 256], 1,
     "paxolt: invalid company: it has 256 UTF-16 units; a launcher holds at most 255\n"),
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
    ("icon that is a link loop", app(**{"../loop.ico": ("link", "loop.ico")}),
     ["build", "app", "--main", "app.exe", "-o", "out/l.exe", "--icon", "loop.ico"], 1,
     "paxolt: cannot read 'loop.ico': Too many levels of symbolic links\n"),
    ("icon name too long", APP, ["build", "app", "--main", "app.exe", "-o", "out/l.exe", "--icon", "i" * 300], 1,
     f"paxolt: cannot read '{'i' * 300}': File name too long\n"),
    ("block with a name that climbs out", app(**{"../b.block": CLIMBING_BLOCK}),
     ["build", "--attached-data", "b.block", "-o", "out/l.exe"], 1,
     "paxolt: attached data block 'b.block': record name '..\\..\\escaped.txt' has a '.' or '..' component\n"),
    ("block with an absolute name", app(**{"../b.block": ABSOLUTE_BLOCK}),
     ["build", "--attached-data", "b.block", "-o", "out/l.exe"], 1,
     "paxolt: attached data block 'b.block': record name 'C:\\x.txt' holds a drive\n"),
    ("a name Windows may take for another's short name", with_names("alongfilename.txt", "alon~lfq.txt"),
     ["pack", "app", "--main", "app.exe", "-o", "out/b"], 1,
     "paxolt: name 'alon~lfq.txt' has the form of a short (8.3) name, which Windows may give 'alongfilename.txt' as "
     "well; the two could be one file on Windows\n"),
    ("company that is '..'", APP, ["build", "app", "--main", "app.exe", "-o", "out/l.exe", "--company", ".."], 1,
     "paxolt: '..' cannot stand for {COMPANY} in the path spec: as a folder name it has a '.' or '..' component\n"),
    ("company with a separator", APP, ["build", "app", "--main", "app.exe", "-o", "out/l.exe", "--company", "A/B"],
     1, "paxolt: 'A/B' cannot stand for {COMPANY} in the path spec: as a folder name it holds the character '/', "
     "which Windows does not allow in file names\n"),
    ("output to standard output", APP, ["build", "app", "--main", "app.exe", "-o", "-"], 1,
     "paxolt: cannot write a launcher to standard output; give a file name with -o\n"),
    ("output is a folder", APP, ["build", "app", "--main", "app.exe", "-o", "out"], 1,
     "paxolt: cannot write 'out': it is a folder, and paxolt replaces only a regular file\n"),
    ("icon missing", APP, ["build", "app", "--main", "app.exe", "-o", "out/l.exe", "--icon", "no.ico"], 1,
     "paxolt: cannot read 'no.ico': No such file or directory\n"),
    ("attached data block missing", None, ["build", "--attached-data", "no.bin", "-o", "out/l.exe"], 1,
     "paxolt: cannot read attached data block 'no.bin'\n"),
    ("output folder missing", APP, ["pack", "app", "--main", "app.exe", "-o", "out/none/b"], 1,
     "paxolt: cannot write 'out/none/b': no folder '{root}/out/none'\n"),
    # Usage errors: status 2 and one line, which says where the help is.
    ("unknown option", APP, ["build", "app", "--main", "app.exe", "-o", "out/l.exe", "--fast"], 2,
     "paxolt: unknown option '--fast'" + USAGE),
    ("no -o", APP, ["pack", "app", "--main", "app.exe"], 2, "paxolt: missing -o" + USAGE),
    ("no --main", APP, ["build", "app", "-o", "out/l.exe"], 2,
     "paxolt: build needs APP_DIR and --main, or --attached-data" + USAGE),
    ("folder and block together", APP, ["build", "app", "--attached-data", "x", "-o", "out/l.exe"], 2,
     "paxolt: --attached-data takes a ready-made block: no APP_DIR, --main or --level with it" + USAGE),
    ("option given twice", APP, ["pack", "app", "--main", "app.exe", "--main", "x", "-o", "out/b"], 2,
     "paxolt: option '--main' is given twice" + USAGE),
    ("the same option by its short and long name", APP,
     ["pack", "app", "--main", "app.exe", "-o", "out/b", "--output", "out/c"], 2,
     "paxolt: option '--output' is given twice" + USAGE),
    ("build option with pack", APP, ["pack", "app", "--main", "app.exe", "-o", "out/b", "--launcher-dir", "k"], 2,
     "paxolt: option '--launcher-dir' does not apply to pack" + USAGE),
    ("option without its value", APP, ["pack", "app", "--main"], 2, "paxolt: option '--main' needs a value" + USAGE),
    ("no command", None, [], 2, "paxolt: no command given" + USAGE),
    ("unknown command", None, ["bulid", "app"], 2, "paxolt: unknown command 'bulid'" + USAGE),
    ("inspect without a launcher", None, ["inspect"], 2, "paxolt: inspect needs the launcher to read" + USAGE),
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
# longest name of APP, bin\tool.dll (12 units), that just fits is written, and one unit more
# is refused.
IDENTITY = ["--company", "Quorlen, LLC", "--product", "Varnok", "--version", "1.4.0.0"]
for what, spec, held in [
        ("a plain folder", "C:\\", "C:\\"),
        ("dots and spaces in folder names", "C:\\a.b c\\", "C:\\a.b c\\"),
        ("separators doubled or forward and '.' folders", "C:\\\\x/./y//", "C:\\x\\y\\"),
        ("a build-time value", "C:\\{COMPANY}\\", "C:\\Quorlen, LLC\\"),
        ("characters beyond the Basic Multilingual Plane", "C:\\\U0001F600\U0001F600\\", "C:\\\U0001F600\U0001F600\\"),
        ("the \\\\?\\ form, held as written", "\\\\?\\C:\\x\\.\\", "\\\\?\\C:\\x\\.\\")]:
    for over in (0, 1):
        rest = padding(4095 - 1 - 12 + over - len(held.encode("utf-16-le")) // 2)
        args = ["build", "app", "--main", "app.exe", "-o", "out/l.exe", "--path-spec", spec + rest] + IDENTITY
        if over:
            CASES.append((f"target path one unit over: {what}", APP, args, 1,
                          "paxolt: name 'bin/tool.dll' cannot fit: with the target folder it needs at least 4096 "
                          "UTF-16 units, and a target path holds at most 4095\n"))
        else:
            shown = (spec + rest).replace("{COMPANY}", "Quorlen, LLC")
            CASES.append((f"target path that just fits: {what}", APP, args, 0,
                          f"paxolt: wrote 'out/l.exe' (2 files); it unpacks to {shown}\n"))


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
        else:
            with open(path, "wb") as f:
                f.write(data)


def run(root, args, env):
    if args and args[0] == "build" and "--launcher-dir" not in args:
        args = args + ["--launcher-dir", SHARE]
    return subprocess.run([PAXOLT] + args, cwd=root, env=env, capture_output=True, timeout=300,
                          errors="surrogateescape")


def main():
    failures = 0
    for what, files, args, status, stderr in CASES:
        with tempfile.TemporaryDirectory() as root:
            os.mkdir(os.path.join(root, "out"))
            os.mkdir(os.path.join(root, "tmp"))
            if files is not None:
                make_folder(root, files)
            # What the case put there itself is not left behind by the tool.
            before = set(os.listdir(os.path.join(root, "out")))
            env = dict(os.environ, TMPDIR=os.path.join(root, "tmp"))
            result = run(root, args, env)
            expected = stderr.replace("{root}", os.path.realpath(root))
            # A case that succeeds has its text on standard output instead.
            expected_out, expected_err = (expected, "") if status == 0 else ("", expected)
            problems = []
            if result.returncode != status:
                problems.append(f"status {result.returncode}, expected {status}")
            if result.stderr != expected_err:
                problems.append(f"stderr {result.stderr!r}, expected {expected_err!r}")
            if result.stdout != expected_out:
                problems.append(f"stdout {result.stdout!r}, expected {expected_out!r}")
            left = sorted(set(os.listdir(os.path.join(root, "out"))) - before) + os.listdir(os.path.join(root, "tmp"))
            if status == 0:
                # A case that succeeds leaves its output, and nothing else.
                written = os.path.basename(args[args.index("-o") + 1])
                if written not in left:
                    problems.append(f"{written} not written")
                left = [name for name in left if name != written]
            if left:
                problems.append(f"left behind: {left}")
            if problems:
                failures += 1
                print(f"FAIL {what}: " + "; ".join(problems))
            else:
                print(f"ok   {what}")
    version = open(os.path.join(os.path.dirname(__file__), "..", "..", "VERSION")).read().split()[0]
    for args, first_line in ((["--version"], f"paxolt {version}"), (["--help"], "usage: paxolt build APP_DIR"),
                             (["build", "--help"], "usage: paxolt build APP_DIR")):
        result = subprocess.run([PAXOLT] + args, capture_output=True, text=True)
        if result.returncode != 0 or result.stderr or not result.stdout.startswith(first_line):
            failures += 1
            print(f"FAIL {args}: {result.returncode} {result.stdout[:80]!r} {result.stderr!r}")
    print(f"{len(CASES) - failures} of {len(CASES)} cases passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
