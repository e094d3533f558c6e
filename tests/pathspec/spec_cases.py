#!/usr/bin/env python3
"""The tool's side of spec_cases.txt: `paxolt build` with each spec accepts it (status 0,
and the launcher it writes carries the spec as the list says the launcher gets it) or
refuses it (status 1, one line on standard error, no launcher). The list's own rule is
checked here too: a spec the tool refuses and the launcher expands says why the tool is
stricter, and no other does. spec_cases_tests checks the launcher's side under Wine.
Usage: spec_cases.py PAXOLT LAUNCHER_DIR BLOCK TABLE
"""
import os
import subprocess
import sys
import tempfile

PAXOLT, SHARE, BLOCK, TABLE = sys.argv[1:5]
# The identity the Windows test programs' stand-in launcher data carries.
IDENTITY = ["--company", "Quorlen, LLC", "--product", "Varnok", "--version", "1.4.0.0"]


def read_cases():
    cases = []
    with open(TABLE, encoding="utf-8") as table:
        for number, line in enumerate(table.read().split("\n"), 1):
            if not line or line.startswith("#"):
                continue
            columns = line.split("\t")
            if len(columns) != 5:
                sys.exit(f"{TABLE}:{number}: {len(columns)} columns, expected 5")
            cases.append((number, *columns))
    return cases


def launcher_spec(launcher):
    """The path spec the launcher carries, as `paxolt inspect` lists it."""
    listing = subprocess.run([PAXOLT, "inspect", "--no-verify", launcher], capture_output=True, text=True)
    for line in listing.stdout.splitlines():
        if line.startswith("path spec  "):
            return line[len("path spec  "):]
    return None


def check_case(work, number, spec, tool, launcher, gets, stricter):
    problems = []
    if tool not in ("accepts", "refuses") or launcher not in ("expands", "fails"):
        return [f"tool '{tool}' and launcher '{launcher}' are no outcomes"]
    if (stricter != "-") != (tool == "refuses" and launcher == "expands"):
        problems.append("says why the tool is stricter" if stricter != "-" else
                        "the tool refuses what the launcher expands, and the list does not say why")
    if gets != "-" and tool != "accepts":
        problems.append("gives what the launcher gets of a spec the tool refuses")
    output = os.path.join(work, f"case{number}.exe")
    build = subprocess.run([PAXOLT, "build", "--launcher-dir", SHARE, "--attached-data", BLOCK, "--path-spec", spec,
                            "-o", output] + IDENTITY, capture_output=True, text=True)
    # The block is no attached data at all, which the tool warns about and writes anyway.
    errors = [line for line in build.stderr.splitlines() if not line.startswith("paxolt: warning: ")]
    if tool == "accepts":
        if build.returncode != 0:
            problems.append(f"refused with status {build.returncode}: {' '.join(errors)}")
        else:
            carried = launcher_spec(output)
            expected = spec if gets == "-" else gets
            if carried != expected:
                problems.append(f"the launcher carries '{carried}', not '{expected}'")
    else:
        if build.returncode != 1 or len(errors) != 1:
            problems.append(f"status {build.returncode} and {len(errors)} lines of errors, not one refusal: "
                            f"{' '.join(errors)}")
        if os.path.exists(output):
            problems.append("a launcher was written")
    return problems


def main():
    cases = read_cases()
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        for number, spec, tool, launcher, gets, stricter in cases:
            for problem in check_case(work, number, spec, tool, launcher, gets, stricter):
                print(f"FAIL [{TABLE}:{number} '{spec}']: {problem}")
                failed += 1
    if not cases:
        sys.exit(f"{TABLE} holds no cases")
    print(f"{len(cases)} specs checked, {failed} failures")
    sys.exit(1 if failed else 0)


main()
