#!/usr/bin/env python3
"""Writes an application folder for the round-trip tests: the same seed always gives
the same folder. Usage: make_app_tree.py edges|random SEED FOLDER [PROGRAM] (PROGRAM: the content of app.exe)

edges:  the sizes where the record loop's 32,768-byte pieces and the reader's
        131,072-byte window change hands, an empty file, several MB, deep folders and
        names outside ASCII (one outside the BMP).
random: a seeded mix of folders, names and sizes.
"""
import os
import random
import shutil
import sys


def content(rng, size, compressible):
    if compressible:
        words = [b"alpha", b"beta", b"gamma", b"delta", b"\x00\x01\x02", b"kernel32", b"\n"]
        out = bytearray()
        while len(out) < size:
            out += rng.choice(words)
        return bytes(out[:size])
    return rng.randbytes(size)


def edges(rng):
    yield "app.exe", content(rng, 70000, False)
    for size in (0, 1, 2, 32767, 32768, 32769, 65536, 131071, 131072, 131073):
        yield f"sizes/size_{size}.bin", content(rng, size, False)
    yield "sizes/several_mb_random.bin", content(rng, 3_000_000, False)
    yield "sizes/several_mb_text.txt", content(rng, 4_000_000, True)
    yield "a/b/c/d/e/deep.dll", content(rng, 5000, True)
    yield "données/résumé.txt", "déjà vu\n".encode()
    yield "日本語/ファイル.dat", content(rng, 40000, True)
    yield "Grüße/ÄÖÜ äöü.ini", b"[x]\n"
    yield "emoji/😀 smile.bin", content(rng, 100, False)
    yield "with space/file with spaces.txt", b""
    yield "Mixed/CaseName.DLL", content(rng, 1234, False)


def random_tree(rng):
    alphabet = "abcdefghijklmnopqrstuvwxyz0123456789_-éüñøλж日本"
    yield "app.exe", content(rng, rng.randrange(1, 50000), False)
    folders = [""]
    for i in range(rng.randrange(20, 60)):
        if rng.random() < 0.3 and len(folders) < 12:
            parent = rng.choice(folders)
            if parent.count("/") < 4:
                name = "".join(rng.choice(alphabet) for _ in range(rng.randrange(1, 12)))
                folders.append(f"{parent}{name}{i}/")
        folder = rng.choice(folders)
        stem = "".join(rng.choice(alphabet) for _ in range(rng.randrange(1, 20)))
        size = int(10 ** rng.uniform(0, 6)) if rng.random() < 0.9 else 0
        # The index keeps names apart also when letter case is ignored.
        yield f"{folder}{stem}.{i}.bin", content(rng, size, rng.random() < 0.5)


def main():
    kind, seed, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    # The build tool packs only a real Windows program as the main executable.
    program = open(sys.argv[4], "rb").read() if len(sys.argv) > 4 else None
    rng = random.Random(seed)
    shutil.rmtree(folder, ignore_errors=True)
    files = edges(rng) if kind == "edges" else random_tree(rng)
    for name, data in files:
        if name == "app.exe" and program is not None:
            data = program
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
