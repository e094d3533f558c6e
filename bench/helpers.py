#!/usr/bin/env python3
"""The host-side pieces of bench/run.sh.

  helpers.py app DLL_DIR PROBE APP_DIR     make the reference application (kept when unchanged)
  helpers.py many PROBE APP_DIR LIST       make the tree of many small files and its list
  helpers.py frame BLOCK FRAME             the bare Zstandard frame of an attached data block
  helpers.py sections EXE                  the PE section table: name, size in memory, size in file
  helpers.py report RESULTS_DIR            medians, ratios and tables from the raw results
"""
import os
import shutil
import statistics
import struct
import sys


def make_app(dll_dir, probe, app):
    """The reference application: the probe as its main executable (it prints a short
    report and exits), then 68 of Wine's PE DLLs, each at most 12 MB, spread evenly over
    their size ranking from the lowest size that brings them to 89 MB, dealt over eight
    folders up to four levels deep. The same DLL folder always gives the same application."""
    folders = ["", "bin", "lib", "lib/plugins", "lib/plugins/codecs", "lib/plugins/codecs/extra",
               "share/data", "share/data/fonts/base"]
    count, want, largest = 68, 89_000_000, 12_000_000
    sizes = sorted((os.path.getsize(os.path.join(dll_dir, n)), n) for n in os.listdir(dll_dir)
                   if n.endswith(".dll") and os.path.getsize(os.path.join(dll_dir, n)) <= largest)
    chosen = None
    for start in range(len(sizes) - count + 1):
        pool = sizes[start:]
        pick = [pool[round(i * (len(pool) - 1) / (count - 1))] for i in range(count)]
        if len({n for _, n in pick}) == count and sum(s for s, _ in pick) >= want:
            chosen = pick
            break
    if chosen is None:
        sys.exit("helpers.py: too few DLLs in %s for the reference application" % dll_dir)
    plan = [(probe, "probe.exe")] + [(os.path.join(dll_dir, name), os.path.join(folders[i % len(folders)], name))
                                      for i, (_, name) in enumerate(sorted(chosen, key=lambda c: c[1]))]
    manifest = "".join(f"{os.path.getsize(s)} {os.path.getmtime(s)} {s} {d}\n" for s, d in plan)
    manifest_path = app + ".manifest"
    if os.path.isdir(app) and os.path.exists(manifest_path) and open(manifest_path).read() == manifest:
        return  # the same application as last time: keep it, and the block packed from it
    shutil.rmtree(app, ignore_errors=True)
    for source, relative in plan:
        os.makedirs(os.path.dirname(os.path.join(app, relative)), exist_ok=True)
        shutil.copyfile(source, os.path.join(app, relative))
    open(manifest_path, "w").write(manifest)


def make_many(probe, app, list_path):
    """The tree of many small files, as a node_modules or a Python library tree: the probe
    as its main executable and 19,999 more files, ten to a folder in 2,000 folders of two
    levels (40 by 50), of 100 bytes to about 4 KB each, text-like; and LIST, every file's
    path below APP_DIR, one a line with backslashes, for the floor's reader. Kept when it
    is already there."""
    if os.path.exists(list_path) and os.path.isdir(app):
        return
    shutil.rmtree(app, ignore_errors=True)
    os.makedirs(app)
    shutil.copyfile(probe, os.path.join(app, "probe.exe"))
    names = ["probe.exe"]
    words = [b"module", b"export", b"function", b"return", b"const", b"require", b"value", b"index",
             b"length", b"=>", b"{", b"}", b"(", b")", b";", b"\n", b"  "]
    state = 12345
    for outer in range(40):
        for inner in range(50):
            folder = "pkg%02d\\lib%02d" % (outer, inner)
            os.makedirs(os.path.join(app, *folder.split("\\")))
            for k in range(10):
                if len(names) == 20000:
                    break
                state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
                size = 100 + (state >> 33) % 4000
                content = bytearray()
                word = state
                while len(content) < size:
                    word = (word * 6364136223846793005 + 1) % (1 << 64)
                    content += words[(word >> 40) % len(words)] + b" "
                name = folder + "\\file%d.js" % k
                with open(os.path.join(app, *name.split("\\")), "wb") as f:
                    f.write(bytes(content[:size]))
                names.append(name)
    with open(list_path, "w", newline="\n") as f:
        f.write("".join(n + "\n" for n in names))


def extract_frame(block_path, frame_path):
    """Walks the frame after the 3-byte header (payload/FORMAT.md): frame header, blocks up
    to the last one, then the checksum if there is one; the zero fill and the trailer stay
    behind."""
    data = open(block_path, "rb").read()
    if data[:3] != b"JQZ" or data[3:7] != b"\x28\xb5\x2f\xfd":
        sys.exit("helpers.py: %s is not an attached data block" % block_path)
    pos = 7
    descriptor = data[pos]
    pos += 1
    size_flag, single, checksum, dictionary = descriptor >> 6, (descriptor >> 5) & 1, (descriptor >> 2) & 1, descriptor & 3
    pos += 0 if single else 1
    pos += [0, 1, 2, 4][dictionary]
    pos += [1 if single else 0, 2, 4, 8][size_flag]
    while True:
        header = int.from_bytes(data[pos:pos + 3], "little")
        pos += 3
        last, kind, size = header & 1, (header >> 1) & 3, header >> 3
        pos += 1 if kind == 1 else size
        if last:
            break
    pos += 4 if checksum else 0
    open(frame_path, "wb").write(data[3:pos])


def pe_sections(exe_path):
    """(name, virtual size, raw size) of every section of a PE image."""
    data = open(exe_path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    sections = []
    for i in range(count):
        name, virtual_size, _, raw_size = struct.unpack_from("<8sIII", data, table + 40 * i)
        sections.append((name.rstrip(b"\0").decode(), virtual_size, raw_size))
    return sections


# ---- the report ----------------------------------------------------------------------

def read_rows(path):
    return [line.split() for line in open(path)] if os.path.exists(path) else []


def facts_of(results):
    facts = {}
    if os.path.exists(os.path.join(results, "facts.txt")):
        for line in open(os.path.join(results, "facts.txt")):
            key, _, value = line.rstrip("\n").partition("=")
            facts[key] = value
    return facts


def quartiles(values):
    values = sorted(values)
    if len(values) < 4:
        return values[0], values[-1]
    q = statistics.quantiles(values, n=4)
    return q[0], q[2]


def table(header, rows, align):
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    def line(cells):
        return "| " + " | ".join(str(c).rjust(w) if a == "r" else str(c).ljust(w)
                                 for c, w, a in zip(cells, widths, align)) + " |"
    print(line(header))
    print("|" + "|".join(("-" * (w + 1) + ":") if a == "r" else ("-" * (w + 2)) for w, a in zip(widths, align)) + "|")
    for r in rows:
        print(line(r))
    print()


def count_of(n, word="runs"):
    return f"{n} {word if n != 1 else word[:-1]}"


def mib(n):
    return f"{n / 2**20:.1f}"


def report(results):
    facts = facts_of(results)
    print("## Machine\n")
    for key in ["cpu", "cores", "memory", "kernel", "wine", "cross compiler", "host compiler", "zstd",
                "load at start", "load at end"]:
        if key in facts:
            print(f"- {key}: {facts[key]}")
    print()
    if "many files" in facts:
        print(f"Tree of many files: {int(facts['many files']):,} files in {int(facts['many folders']):,} folders, "
              f"{int(facts['many bytes']):,} bytes.\n")
    if "app files" in facts:
        print(f"Reference application: {facts['app files']} files, {int(facts['app bytes']):,} bytes, folders up to "
              f"{facts['app depth']} levels deep; block {int(facts['block bytes']):,} bytes (frame "
              f"{int(facts['frame bytes']):,}); record stream {int(facts['stream bytes']):,} bytes.\n")

    # Starts: one row per measured run, "round case seconds working_set private exit".
    times = {}
    per_round = {}
    for r, case, seconds, *_ in read_rows(os.path.join(results, "times.txt")):
        times.setdefault(case, []).append(float(seconds))
        per_round.setdefault(int(r), {})[case] = float(seconds)
    memory = {}
    for r, case, _, working_set, private, _ in read_rows(os.path.join(results, "memory.txt")):
        memory.setdefault(case, []).append((int(working_set), int(private)))
    med = {case: statistics.median(v) for case, v in times.items()}
    labels = [
        ("cold", "launcher, cold (empty target)"),
        ("warm", "launcher, warm (every file up to date)"),
        ("zstd_file", "zstd.exe -d, frame to a file"),
        ("zstd_nothing", "zstd.exe -t, frame to nothing"),
        ("direct", "reference application started directly"),
        ("tiny_warm", "tiny application's launcher, warm"),
        ("tiny_direct", "tiny application started directly"),
        ("many_warm", "20,000-file tree's launcher, warm"),
        ("many_floor", "read_tree.exe, each of its files read once"),
        ("reader", "reader alone (decode_bench.exe)"),
        ("reader_idle", "decode_bench.exe, start and exit"),
        ("reader_shell", "decode_bench.exe, start, load shell32, exit"),
        ("zstd_idle", "zstd.exe -V, start and exit"),
        ("console_warm", "console application's launcher (console), warm"),
        ("console_gui_warm", "console application's launcher made graphical, warm"),
        ("console_direct", "console application started directly"),
        ("versions_alone", "tiny application's launcher, warm, no other version beside it"),
        ("versions_beside", "the same, three reference-sized older versions beside it"),
    ]
    if times:
        rounds = len(times.get("cold", times[next(iter(times))]))
        print(f"## Starts under Wine ({count_of(rounds, 'rounds')}, every case once a round, order rotated; seconds)\n")
        rows = []
        for key, label in labels:
            if key in times:
                low, high = quartiles(times[key])
                rows.append([label, f"{med[key]:.3f}", f"{low:.3f}–{high:.3f}", f"{min(times[key]):.3f}"])
        table(["case", "median", "middle half", "best"], rows, "lrrr")

        def ratio_line(name, numerator, floor_cases, target):
            if numerator not in med or any(c not in med for c in floor_cases):
                print(f"- {name}: floor not measured")
                return
            floor = sum(med[c] for c in floor_cases)
            ratio = med[numerator] / floor
            rounds_ratios = [v[numerator] / sum(v[c] for c in floor_cases) for v in per_round.values()
                             if numerator in v and all(c in v for c in floor_cases)]
            verdict = "" if target is None else (" — target %.2fx %s" % (target, "met" if ratio <= target else "MISSED"))
            print(f"- {name}: {med[numerator]:.3f} s / {floor:.3f} s = **{ratio:.2f}x** "
                  f"(median of the rounds' own ratios {statistics.median(rounds_ratios):.2f}x){verdict}")

        print("Ratios (medians side by side; floors are sums of the cases' medians):\n")
        if "cold" in med:
            ratio_line("cold vs zstd -d to a file + direct start", "cold", ["zstd_file", "direct"], 1.15)
            ratio_line("warm vs zstd -t + direct start", "warm", ["zstd_nothing", "direct"], 0.45)
        if "warm" in med and "direct" in med:
            extra = [v["warm"] - v["direct"] for v in per_round.values() if "warm" in v and "direct" in v]
            print(f"- the launcher's warm overhead over starting the application directly: "
                  f"{(med['warm'] - med['direct']) * 1000:.1f} ms (median of the rounds' differences "
                  f"{statistics.median(extra) * 1000:.1f} ms)")
        if "many_warm" in med:
            ratio_line("20,000-file tree, warm vs reading each file once", "many_warm", ["many_floor"], 1.5)
        if "tiny_warm" in med and "tiny_direct" in med:
            extra = [v["tiny_warm"] - v["tiny_direct"] for v in per_round.values() if "tiny_warm" in v and "tiny_direct" in v]
            print(f"- tiny application: launcher {med['tiny_warm'] * 1000:.1f} ms, direct {med['tiny_direct'] * 1000:.1f} ms: "
                  f"**{med['tiny_warm'] / med['tiny_direct']:.2f}x**, the launcher adds "
                  f"{(med['tiny_warm'] - med['tiny_direct']) * 1000:.1f} ms "
                  f"(median of the rounds' differences {statistics.median(extra) * 1000:.1f} ms)")
        if all(k in med for k in ["console_warm", "console_gui_warm", "console_direct"]):
            print(f"- console application: console launcher {med['console_warm'] * 1000:.1f} ms, graphical launcher "
                  f"{med['console_gui_warm'] * 1000:.1f} ms, direct {med['console_direct'] * 1000:.1f} ms: the console "
                  f"launcher adds **{(med['console_warm'] - med['console_direct']) * 1000:.1f} ms**, the graphical one "
                  f"{(med['console_gui_warm'] - med['console_direct']) * 1000:.1f} ms")
        if "versions_alone" in med and "versions_beside" in med:
            print(f"- older versions beside the folder: warm start {med['versions_beside'] * 1000:.1f} ms against "
                  f"{med['versions_alone'] * 1000:.1f} ms without them (their removal runs once the application has "
                  f"started)")
        if "removal" in facts:
            print(f"- removing one reference-sized older version while the application runs: {facts['removal']}")
        if "reader_shell" in med and "reader_idle" in med:
            print(f"- loading shell32 (which the launcher needs to split its command line and find known folders): "
                  f"{(med['reader_shell'] - med['reader_idle']) * 1000:.1f} ms of a start under Wine")
        if all(k in med for k in ["reader", "reader_idle", "zstd_nothing", "zstd_idle"]) and "stream bytes" in facts:
            stream = int(facts["stream bytes"])
            reader = stream / (med["reader"] - med["reader_idle"]) / 1e6
            cli = stream / (med["zstd_nothing"] - med["zstd_idle"]) / 1e6
            print(f"- decoding: reader {reader:.1f} MB/s, zstd.exe -t {cli:.1f} MB/s (run time less start-up): "
                  f"reader / zstd.exe **{reader / cli:.2f}** (target at least 0.9)")
        print()

    loop = read_rows(os.path.join(results, "loop.txt"))
    if loop:
        rounds = len({r[0] for r in loop})
        print(f"## A console tool run 20 times in a row ({count_of(rounds, 'rounds')}; under Wine)\n")
        names = {"beside": "through its launcher, three older versions beside its folder before run 1",
                 "alone": "through its launcher, no older version", "direct": "started directly"}
        rows = []
        for series in ["beside", "alone", "direct"]:
            runs = [r for r in loop if r[1] == series]
            if not runs:
                continue
            first = [float(r[3]) for r in runs if r[2] == "1"]
            rest = [float(r[3]) for r in runs if r[2] != "1"]
            low, high = quartiles(rest)
            latency = [float(r[4]) for r in runs]
            left = max(int(r[2]) for r in runs if r[6] == "yes") if any(r[6] == "yes" for r in runs) else 0
            rows.append([names[series], f"{statistics.median(first) * 1000:.0f}",
                         f"{statistics.median(rest) * 1000:.0f}", f"{low * 1000:.0f}–{high * 1000:.0f}",
                         f"{statistics.median(latency):.1f}", f"{max(latency):.1f}",
                         str(left) if series == "beside" else "-"])
        table(["series", "run 1, ms", "runs 2–20, ms", "middle half", "exit latency, median ms", "max ms",
               "last run that left older folders"], rows, "lrrrrrr")
        working = [float(r[4]) for r in loop if r[1] == "beside" and r[6] == "yes"]
        if working:
            print(f"- exit latency of the runs after which the removal still had work left ({len(working)} runs): "
                  f"median {statistics.median(working):.1f} ms, at most {max(working):.1f} ms\n")

    if memory:
        print(f"## Peak memory ({count_of(len(next(iter(memory.values()))))} each, polled every millisecond; MiB)\n")
        rows = []
        for key, label in labels:
            if key in memory:
                rows.append([label, mib(statistics.median(m[0] for m in memory[key])),
                             mib(statistics.median(m[1] for m in memory[key]))])
        table(["case", "peak working set", "peak private bytes"], rows, "lrr")
        if "warm" in memory:
            private = statistics.median(m[1] for m in memory["warm"])
            print(f"- peak private bytes of a warm start: {mib(private)} MiB — target 4 MiB "
                  f"{'met' if private <= 4 * 2**20 else 'MISSED'}\n")

    if "tiny exe bytes" in facts:
        print("## Size of the launcher's own code\n")
        tiny_exe, tiny_block = int(facts["tiny exe bytes"]), int(facts["tiny block bytes"])
        ref_exe, ref_block = int(facts.get("reference exe bytes", 0)), int(facts.get("block bytes", 0))
        print(f"- tiny application's launcher: {tiny_exe:,} bytes, of which attached data {tiny_block:,}: "
              f"**{tiny_exe - tiny_block:,} bytes** without it")
        if ref_exe:
            print(f"- reference application's launcher: {ref_exe:,} bytes, of which attached data {ref_block:,}: "
                  f"{ref_exe - ref_block:,} bytes without it")
        print()
        rows = []
        for entry in facts.get("tiny sections", "").split(","):
            if entry:
                name, virtual_size, raw_size = entry.split(":")
                rows.append([name, f"{int(virtual_size):,}", f"{int(raw_size):,}"])
        if rows:
            print("Sections of the tiny application's launcher (`.rdata` holds the attached data):\n")
            table(["section", "bytes in memory", "bytes in file"], rows, "lrr")

    phases = {}
    for r, phase, seconds in read_rows(os.path.join(results, "phases.txt")):
        phases.setdefault(phase, []).append(float(seconds))
    if phases:
        print(f"## Phases inside one process ({count_of(len(next(iter(phases.values()))), 'rounds')}; seconds, "
              "timed by phases.exe around the phase alone)\n")
        described = [
            ("decode", "decode the record stream, content dropped (decode_bench.exe)"),
            ("unpack_cold", "decode and unpack into an empty target"),
            ("unpack_warm", "decode and unpack over an up-to-date target"),
            ("unpack_cold_in_reader", "unpack_cold with no thread decoding ahead"),
            ("unpack_warm_in_reader", "unpack_warm with no thread decoding ahead"),
            ("crc", "the launcher's check of every unpacked file, one thread (256 KiB reads, libdeflate)"),
            ("crc_read_zlib", "the same CRC-32s through ReadFile, 256 KiB pieces, zlib's crc32"),
            ("crc_read_libdeflate", "the same with libdeflate's crc32"),
            ("crc_memory_zlib", "zlib's crc32 over the same bytes already in memory"),
            ("crc_memory_libdeflate", "libdeflate's crc32 over the same bytes already in memory"),
            ("write_32", "write the files from memory into an empty target, 32 KiB WriteFile calls"),
            ("write_1024", "the same, 1 MiB WriteFile calls"),
        ]
        rows = []
        for key, label in described:
            if key in phases:
                low, high = quartiles(phases[key])
                rows.append([f"{key}: {label}", f"{statistics.median(phases[key]):.3f}", f"{low:.3f}–{high:.3f}"])
        table(["phase", "median", "middle half"], rows, "lrr")
        if "app bytes" in facts:
            app_bytes = int(facts["app bytes"])
            rates = [f"{key.replace('_', ' ')} {app_bytes / statistics.median(phases[key]) / 1e9:.2f} GB/s"
                     for key in ["crc_memory_zlib", "crc_memory_libdeflate", "crc_read_zlib", "crc_read_libdeflate", "crc"]
                     if key in phases]
            if rates:
                print("- the checksum pass over the reference application's bytes: " + "; ".join(rates) + "\n")

    pack = {}
    for r, tool, seconds, rss, size in read_rows(os.path.join(results, "pack.txt")):
        pack.setdefault(tool, []).append((float(seconds), int(rss), int(size)))
    if pack:
        stream = int(facts.get("stream bytes", 0))
        print(f"## Packing the record stream ({count_of(len(next(iter(pack.values()))))} each, on the host)\n")
        names = {"paxolt": "`paxolt pack` (level 19, its own workers)",
                 "paxolt_build": "`paxolt build` (the same, then the launcher written; size: the exe)",
                 "paxolt_write": "`paxolt build --attached-data` of the block (the writing alone; size: the exe)",
                 "zstd_t2": "`zstd -19 -T2`", "zstd_long": "`zstd -19 --long=27`"}
        rows = []
        for key in ["paxolt", "paxolt_build", "paxolt_write", "zstd_t2", "zstd_long"]:
            if key in pack:
                runs = pack[key]
                size = runs[0][2]
                rows.append([names[key], f"{statistics.median(r[0] for r in runs):.1f}",
                             f"{statistics.median(r[1] for r in runs) / 1024:.0f}", f"{size:,}",
                             f"{100 * size / stream:.2f} %" if stream else "?"])
        table(["packer", "seconds", "peak RSS MiB", "frame bytes", "of the stream"], rows, "lrrrr")
        if "paxolt" in pack and "paxolt_build" in pack:
            writing = statistics.median(r[0] for r in pack["paxolt_build"]) - statistics.median(
                r[0] for r in pack["paxolt"])
            print(f"- `paxolt build` less `paxolt pack` (medians; compression times vary from run to run by more "
                  f"than the writing takes): {writing:.2f} s")
        for key, note in [("same t2", "the frame of `zstd -19 -T2` is byte for byte the block's frame"),
                          ("decode long", "decoding each zstd frame with zstd.exe -t under Wine")]:
            if key in facts:
                print(f"- {note}: {facts[key]}")
        print()


def write_marker(folder, company, product, version, build):
    """The marker a launcher leaves in a folder it has unpacked whole (launcher/target_folder.cpp)."""
    text = (f"\ufeffPaxolt folder marker\r\ncompany={company}\r\nproduct={product}\r\nversion={version}\r\n"
            f"build={build}\r\n")
    with open(os.path.join(folder, ".paxolt-build"), "wb") as f:
        f.write(text.encode("utf-16-le"))


def main():
    command, *args = sys.argv[1:] or [""]
    if command == "app" and len(args) == 3:
        make_app(*args)
    elif command == "many" and len(args) == 3:
        make_many(*args)
    elif command == "frame" and len(args) == 2:
        extract_frame(*args)
    elif command == "sections" and len(args) == 1:
        print(",".join(f"{n}:{v}:{r}" for n, v, r in pe_sections(args[0])))
    elif command == "marker" and len(args) == 5:
        write_marker(*args)
    elif command == "report" and len(args) == 1:
        report(args[0])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
