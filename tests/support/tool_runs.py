"""The run of one case that the build tool's case scripts share. Each case runs in a fresh
folder with an empty out/, for what it writes, and tmp/, the tool's TMPDIR; it must end
with the status and the exact streams expected and leave nothing behind in either but
what it was asked to write."""
import contextlib
import os
import tempfile


@contextlib.contextmanager
def case_folder():
    """A fresh folder, removed afterwards, that holds an empty out/ and tmp/."""
    with tempfile.TemporaryDirectory() as root:
        os.mkdir(os.path.join(root, "out"))
        os.mkdir(os.path.join(root, "tmp"))
        yield root


def environment(root):
    """This process's environment with the tool's temporary files sent to tmp/."""
    return dict(os.environ, TMPDIR=os.path.join(root, "tmp"))


def problems(result, root, status, stderr, stdout="", kept=()):
    """How a finished run differs from its status and exact streams, and what it left in
    out/, but the names in `kept`, or in tmp/."""
    found = []
    if result.returncode != status:
        found.append(f"status {result.returncode}, expected {status}")
    if result.stderr != stderr:
        found.append(f"stderr {result.stderr!r}, expected {stderr!r}")
    if result.stdout != stdout:
        found.append(f"stdout {result.stdout!r}, expected {stdout!r}")
    left = sorted(set(os.listdir(os.path.join(root, "out"))) - set(kept)) + os.listdir(os.path.join(root, "tmp"))
    if left:
        found.append(f"left behind: {left}")
    return found


def run_cases(cases, run_case):
    """Runs run_case(case, root) for each case, whose first item names it, in a case_folder;
    prints a line for each, with the problems run_case returns; returns how many failed."""
    failures = 0
    for case in cases:
        with case_folder() as root:
            found = run_case(case, root)
        if found:
            failures += 1
            print(f"FAIL {case[0]}: " + "; ".join(found))
        else:
            print(f"ok   {case[0]}")
    return failures
