#!/usr/bin/env python3
"""The tool's folders as floors (tools/paxolt/README.md): every #include of the tool's own
code runs down, never up or sideways, and the code shared with the launcher includes none
of the tool. Each wrong include is one line: the file, the line and the include.
Usage: floors.py SOURCE_ROOT
"""
import os
import re
import sys

# Higher includes lower; folders on one floor include neither each other.
FLOORS = {"cli": 4, "image": 3, "pe": 2, "block": 2, "host": 1}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def includes(path):
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1)


def wrong_includes(root):
    tool = os.path.join(root, "tools", "paxolt")
    problems = []
    for folder, _, names in os.walk(tool):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            shown = os.path.relpath(path, root)
            here = os.path.relpath(folder, tool)
            if here not in FLOORS:
                problems.append(f"{shown}: not in one of the folders {', '.join(FLOORS)}")
                continue
            for number, target in includes(path):
                parts = target.split("/")
                if parts[0] != "paxolt":
                    continue
                there = parts[1] if len(parts) == 3 else None
                if there != here and (there not in FLOORS or FLOORS[there] >= FLOORS[here]):
                    problems.append(f"{shown}:{number}: {here}/ includes \"{target}\"")
    for shared in ("shared", "base"):
        for folder, _, names in os.walk(os.path.join(root, shared)):
            for name in sorted(names):
                path = os.path.join(folder, name)
                if name.endswith((".h", ".cpp")):
                    for number, target in includes(path):
                        if target.startswith("paxolt/"):
                            problems.append(f"{os.path.relpath(path, root)}:{number}: includes the tool's \"{target}\"")
    return problems


def main():
    problems = wrong_includes(os.path.abspath(sys.argv[1]))
    for problem in problems:
        print("FAIL " + problem)
    if not problems:
        print("ok   every include of the tool's code runs down its floors")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
