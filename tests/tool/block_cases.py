#!/usr/bin/env python3
"""What the build tool writes for good input, checked on the host: the attached data
layout byte for byte (payload/FORMAT.md), the record stream inside its one frame
(decoded by the zstd command-line tool), byte-identical output for the same files, and
the progress line only on a terminal. Usage: block_cases.py PAXOLT LAUNCHER_DIR PROGRAM
"""
import os
import re
import pty
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

PAXOLT, SHARE, PROGRAM = (os.path.abspath(a) for a in sys.argv[1:4])
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAIL {what}")


def paxolt(*args, **kwargs):
    return subprocess.run([PAXOLT, *args], capture_output=True, **kwargs)


def write_folder(root, files, reverse=False):
    for name in sorted(files, reverse=reverse):
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(files[name])


def frame_size(data):
    """The length of the Zstandard frame at the start of `data`, walked block by block."""
    assert data[:4] == b"\x28\xb5\x2f\xfd"
    descriptor = data[4]
    single_segment = descriptor >> 5 & 1
    at = 5 + (0 if single_segment else 1) + [0, 1, 2, 4][descriptor & 3]
    at += [1 if single_segment else 0, 2, 4, 8][descriptor >> 6]
    while True:
        header = int.from_bytes(data[at:at + 3], "little")
        at += 3
        kind, size = header >> 1 & 3, header >> 3
        at += 1 if kind == 1 else size
        if header & 1:
            break
    return at + (4 if descriptor & 4 else 0)


def record_stream(root, main):
    names = [os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs]
    others = sorted((n for n in names if n != main), key=lambda n: n.replace("/", "\\").encode("utf-16-be"))
    out = b""
    for name in [main] + others:
        with open(os.path.join(root, name), "rb") as f:
            content = f.read()
        crc = zlib.crc32(content) or 1
        out += name.replace("/", "\\").encode("utf-16-le") + b"\0\0"
        out += struct.pack("<QI", len(content), crc) + content
    return out + b"\0\0"


FILES = {
    "bin/app.exe": open(PROGRAM, "rb").read(),
    "empty.txt": b"",
    "zero_crc.bin": bytes(4),  # CRC-32 of four zero bytes is not 0, unlike the empty file
    "données/日本.dll": os.urandom(70000),
    "Z/last.dat": b"z" * 300000,
    "a/b/c/d/deep.ini": b"[deep]\n",
    "😀.txt": b"smile",
}


def layout_and_stream(work):
    app = os.path.join(work, "app")
    write_folder(app, FILES)
    block = os.path.join(work, "app.block")
    result = paxolt("pack", app, "--main", "bin/app.exe", "-o", block)
    # Standard error is no terminal here: one line as packing starts, one as it ends.
    check(result.returncode == 0 and re.fullmatch(rb"paxolt: packing 7 files, 1\.2 MB, at compression level 19\n"
                                                  rb"paxolt: packed 7 files into \d+\.\d MB \(\d+\.\d%\)\n",
                                                  result.stderr),
          f"pack succeeds with a line for each stage: {result.stderr!r}")
    data = open(block, "rb").read()
    check(data[:3] == b"JQZ", "header JQZ")
    check(len(data) % 8 == 0, "size is a multiple of 8")
    before_trailer = struct.unpack("<Q", data[-8:])[0]
    check(before_trailer == len(data) - 8, "trailer holds the bytes before it")
    frame = frame_size(data[3:])
    fill = data[3 + frame:before_trailer]
    check(len(fill) < 8 and fill == bytes(len(fill)), f"zero fill of {len(fill)} bytes")
    descriptor = data[3 + 4]
    check(descriptor >> 6 != 0 or descriptor & 0x20, "frame states its content size")
    check(descriptor & 4, "frame carries a checksum")
    if not descriptor & 0x20:
        exponent = data[3 + 5] >> 3
        check(10 + exponent <= 27, "window at most 2^27 bytes")
    decoded = subprocess.run(["zstd", "-dc"], input=data[3:3 + frame], capture_output=True).stdout
    check(decoded == record_stream(app, "bin/app.exe"), "record stream: main first, names in order, crc 0 stored as 1")


def reproducible(work):
    one, two = os.path.join(work, "one"), os.path.join(work, "two")
    write_folder(one, FILES)
    write_folder(two, FILES, reverse=True)  # other creation order, other times
    os.utime(os.path.join(two, "empty.txt"), (0, 0))
    outputs = []
    for app in (one, two, one):
        out = os.path.join(work, f"launcher{len(outputs)}.exe")
        result = paxolt("build", app, "--main", "bin/app.exe", "-o", out, "--launcher-dir", SHARE, "--level", "3")
        check(result.returncode == 0, f"build succeeds: {result.stderr!r}")
        outputs.append(open(out, "rb").read())
    check(outputs[0] == outputs[1] == outputs[2], "same files give a byte-identical launcher")


def longest_target_path_fits(work):
    # A target folder of 3091 units ("C:\" and 3088 more), '\' and a name of 1003 units: 4095.
    app = os.path.join(work, "long")
    long_name = "/".join(["d" * 250] * 4)
    write_folder(app, {"app.exe": open(PROGRAM, "rb").read(), long_name: b"x"})
    result = paxolt("pack", app, "--main", "app.exe", "-o", os.path.join(work, "long.block"),
                    "--path-spec", "C:\\" + "p" * 3088, "--level", "1")
    check(result.returncode == 0, f"a target path of exactly 4095 units is accepted: {result.stderr!r}")


def progress_on_a_terminal(work):
    app = os.path.join(work, "app")
    primary, secondary = pty.openpty()
    result = subprocess.run([PAXOLT, "pack", app, "--main", "bin/app.exe", "-o", os.path.join(work, "tty.block")],
                            stdout=subprocess.PIPE, stderr=secondary)
    os.close(secondary)
    shown = b""
    try:
        while chunk := os.read(primary, 4096):
            shown += chunk
    except OSError:
        pass
    os.close(primary)
    check(result.returncode == 0 and result.stdout == b"", "pack on a terminal succeeds, nothing on stdout")
    check(b"paxolt: packed 7/7 files" in shown and shown.endswith(b"\n"), f"progress line on a terminal: {shown!r}")


def interrupted(work):
    """SIGINT or SIGTERM while compressing: nothing is left beside the output."""
    app = os.path.join(work, "slow")
    write_folder(app, {"app.exe": open(PROGRAM, "rb").read(), "big.bin": os.urandom(48 << 20)})
    for sig in (signal.SIGINT, signal.SIGTERM):
        out = os.path.join(work, f"interrupted-{sig}")
        os.mkdir(out)
        process = subprocess.Popen([PAXOLT, "build", app, "--main", "app.exe", "-o", os.path.join(out, "l.exe"),
                                    "--launcher-dir", SHARE, "--level", "19"], stderr=subprocess.DEVNULL)
        time.sleep(1)
        process.send_signal(sig)
        status = process.wait(timeout=120)
        check(status == -sig, f"{sig.name} ends the build as the signal would ({status})")
        check(os.listdir(out) == [], f"{sig.name}: nothing left beside the output: {os.listdir(out)}")


with tempfile.TemporaryDirectory() as work:
    interrupted(work)
    layout_and_stream(work)
    reproducible(work)
    longest_target_path_fits(work)
    progress_on_a_terminal(work)
print("all block cases passed" if not failures else f"{len(failures)} checks failed")
sys.exit(1 if failures else 0)
