#!/usr/bin/env python3
"""Replaces every UTF-16LE occurrence of FROM by TO (of the same length) in a launcher,
for damage the build tool would refuse to write. Running it again changes nothing.
Usage: patch_launcher.py LAUNCHER FROM TO"""
import sys

path, old, new = sys.argv[1:4]
if len(old) != len(new):
    sys.exit("patch_launcher: FROM and TO must have the same length")
with open(path, "rb") as f:
    data = f.read()
patched = data.replace(old.encode("utf-16-le"), new.encode("utf-16-le"))
if patched == data and new.encode("utf-16-le") not in data:
    sys.exit(f"patch_launcher: '{old}' is not in {path}")
with open(path, "wb") as f:
    f.write(patched)
