"""The launcher data section's layout, read from shared/launcher_data.h, the header that the
launcher and the tool take it from. SECTION and MAGIC are bytes; LAYOUT holds every other
LAUNCHER_DATA_ value by its name without that prefix (SIZE_OFFSET, COMPANY_UNITS, ...)."""
import os
import re

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "launcher_data.h")

with open(HEADER, encoding="utf-8") as header:
    _values = dict(re.findall(r"^#define LAUNCHER_DATA_(\w+) (.+)$", header.read(), re.M))
# Both are C string literals; the magic's "\0\1" are the bytes 0 and 1.
SECTION = _values.pop("SECTION").strip('"').encode()
MAGIC = _values.pop("MAGIC").strip('"').encode().decode("unicode_escape").encode("latin-1")
LAYOUT = {name: int(value, 0) for name, value in _values.items()}
