#!/usr/bin/env python3
"""Assembles an application folder for the reliability tests from real Windows binaries.

Usage: make_app.py KIND MAIN_EXE WINE_DLL_DIR OUT_DIR

KIND is one of:
  reference  the reference-sized application: about 69 files, about 90 MB, folders up
             to four levels deep, made of Wine's own PE DLLs
  small      a few DLLs (about 6 MB), one of them alone in a folder three levels deep
  unicode    non-ASCII folder and file names, one outside the Basic Multilingual Plane

Every kind holds MAIN_EXE as verify_app.exe at the top, and manifest.txt: one line per
other file, "SIZE CRC32 PATH", in the order of the attached data, which verify_app checks
(last line first) when it runs. The folder is made afresh each time; the same DLL folder
always gives the same application.
"""
import os
import shutil
import sys
import zlib

# Every Wine build ships these.
SMALL = [
    ("advapi32.dll", "advapi32.dll"),
    ("kernel32.dll", "lib\\kernel32.dll"),
    ("winmm.dll", "lib\\winmm.dll"),
    ("ws2_32.dll", "lib\\net\\ws2_32.dll"),
    ("version.dll", "data\\deep\\er\\version.dll"),
]
UNICODE = [
    ("version.dll", "données\\ファイル.dll"),
    ("imm32.dll", "Ελληνικά\\βιβλιοθήκη 😀.dll"),
    ("cabinet.dll", "日本語\\深い\\フォルダ\\名前.bin"),
]
# The reference application's folders; the DLLs are dealt to them in turn, except the
# largest few, which go to the folder that sorts last. The build tool packs files in name
# order, so those are written last, when another launcher started meanwhile is most likely
# to be writing too.
REFERENCE_FOLDERS = [
    "bin",
    "lib",
    "lib\\plugins",
    "lib\\plugins\\codecs",
    "lib\\plugins\\codecs\\extra",
    "share\\data",
    "share\\data\\fonts\\base",
]
LAST_FOLDER = "var\\cache\\updates"
LARGEST_LAST = 3
REFERENCE_FILES = 67          # plus verify_app.exe and manifest.txt
REFERENCE_BYTES = 88_000_000  # the DLLs together, at least
LARGEST = 12_000_000


def reference_files(dll_dir):
    """67 DLLs spread evenly over the size ranking of those from a smallest size up to
    12 MB, the smallest size chosen as the lowest that brings them to 88 MB."""
    sizes = sorted((os.path.getsize(os.path.join(dll_dir, n)), n) for n in os.listdir(dll_dir)
                   if n.endswith(".dll") and os.path.isfile(os.path.join(dll_dir, n)))
    sizes = [s for s in sizes if s[0] <= LARGEST]

    def pick(smallest):
        pool = [s for s in sizes if s[0] >= smallest]
        if len(pool) < REFERENCE_FILES:
            return None
        step = (len(pool) - 1) / (REFERENCE_FILES - 1)
        return [pool[round(i * step)] for i in range(REFERENCE_FILES)]

    for smallest, _ in sizes:
        chosen = pick(smallest)
        if chosen is None:
            break
        if sum(s for s, _ in chosen) >= REFERENCE_BYTES:
            files = []
            for i, (_, name) in enumerate(chosen[:-LARGEST_LAST]):
                files.append((name, REFERENCE_FOLDERS[i % len(REFERENCE_FOLDERS)] + "\\" + name))
            return files + [(name, LAST_FOLDER + "\\" + name) for _, name in chosen[-LARGEST_LAST:]]
    sys.exit("make_app: %s holds too few DLLs for the reference application" % dll_dir)


def name_order(relative):
    """The order in which the build tool packs files: by name, '/' between folders."""
    return relative.replace("\\", "/").encode("utf-8")


def main():
    kind, main_exe, dll_dir, out_dir = sys.argv[1:5]
    files = {"small": SMALL, "unicode": UNICODE}.get(kind) or reference_files(dll_dir)
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    lines = []
    files = sorted(files, key=lambda f: name_order(f[1]))
    for source, relative in [(main_exe, "verify_app.exe")] + [(os.path.join(dll_dir, s), r) for s, r in files]:
        target = os.path.join(out_dir, *relative.split("\\"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(source, target)
        with open(target, "rb") as f:
            content = f.read()
        lines.append("%d %08x %s\n" % (len(content), zlib.crc32(content), relative))
    with open(os.path.join(out_dir, "manifest.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
