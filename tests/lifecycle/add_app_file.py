#!/usr/bin/env python3
"""Adds one file to a test application made by tests/reliability/make_app.py, and its line
to the application's manifest.txt, so that its verify_app checks it too.

Usage: add_app_file.py APP_DIR RELATIVE_PATH TEXT
"""
import os
import sys
import zlib

app, relative, text = sys.argv[1], sys.argv[2], sys.argv[3].encode()
path = os.path.join(app, *relative.split("\\"))
os.makedirs(os.path.dirname(path), exist_ok=True)
with open(path, "wb") as f:
    f.write(text)
with open(os.path.join(app, "manifest.txt"), "a", encoding="utf-8", newline="\n") as f:
    f.write(f"{len(text)} {zlib.crc32(text):08x} {relative}\n")
