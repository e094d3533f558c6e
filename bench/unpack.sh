#!/usr/bin/env bash
# Unpacking benchmark: a reference-sized application (about 69 files, about 90 MB, folders
# up to four levels deep, made of Wine's own PE DLLs) started through a real launcher under
# Wine, cold (empty target) and warm (every file up to date), with the launcher's peak
# memory, measured in the same run as two floors: the zstd command line tool for Windows
# decoding the same frame (to a file / to nothing), and the unpacked application started
# directly. Notes and figures: bench/UNPACK.md.
#
#   PAXOLT_BUILD=build-folder bench/unpack.sh [ROUNDS]
#
# Needs a finished scripts/build in PAXOLT_BUILD (host tool, kit, probe) and, for the
# floors, /var/cache/paxolt-deps/zstd/bin/zstd.exe (ZSTD_EXE overrides it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PAXOLT_BUILD:-$root/build}
rounds=${1:-7}
paxolt=$build/host/paxolt
kit=$build/win/kit
probe=$build/win/tests/probe.exe
zstd_exe=${ZSTD_EXE:-/var/cache/paxolt-deps/zstd/bin/zstd.exe}
wine_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
work=$build/bench-unpack
cross=x86_64-w64-mingw32

for needed in "$paxolt" "$kit/libpaxolt_launcher.a" "$probe"; do
  [[ -e $needed ]] || { echo "unpack.sh: $needed is missing; run scripts/build first" >&2; exit 1; }
done
have_zstd=yes
[[ -f $zstd_exe ]] || { have_zstd=no; echo "unpack.sh: $zstd_exe is missing: the zstd floors are skipped" >&2; }
mkdir -p "$work"

# Windows form of a host path: Wine's Z: drive is the host's root.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# 1. The application: the probe as its main executable (it prints a short report and
#    exits), then 68 DLLs dealt over folders up to four levels deep. The same DLL folder
#    always gives the same application.
python3 - "$wine_dlls" "$probe" "$work/app" <<'EOF'
import os, shutil, sys
dll_dir, probe, app = sys.argv[1:]
folders = ["", "bin", "lib", "lib/plugins", "lib/plugins/codecs", "lib/plugins/codecs/extra",
           "share/data", "share/data/fonts/base"]
count, want, largest = 68, 89_000_000, 12_000_000
sizes = sorted((os.path.getsize(os.path.join(dll_dir, n)), n) for n in os.listdir(dll_dir)
               if n.endswith(".dll") and os.path.getsize(os.path.join(dll_dir, n)) <= largest)
# Evenly over the size ranking, from the lowest size that brings the total to `want`.
chosen = None
for start in range(len(sizes) - count + 1):
    pool = sizes[start:]
    pick = [pool[round(i * (len(pool) - 1) / (count - 1))] for i in range(count)]
    if len({n for _, n in pick}) == count and sum(s for s, _ in pick) >= want:
        chosen = pick
        break
if chosen is None:
    sys.exit("unpack.sh: too few DLLs for the reference application")
plan = [(probe, "probe.exe")] + [(os.path.join(dll_dir, name), os.path.join(folders[i % len(folders)], name))
                                  for i, (_, name) in enumerate(sorted(chosen, key=lambda c: c[1]))]
manifest = "".join(f"{os.path.getsize(s)} {os.path.getmtime(s)} {s} {d}\n" for s, d in plan)
manifest_path = app + ".manifest"
if os.path.isdir(app) and os.path.exists(manifest_path) and open(manifest_path).read() == manifest:
    sys.exit(0)  # the same application as last time: keep it, and its block
shutil.rmtree(app, ignore_errors=True)
for source, relative in plan:
    os.makedirs(os.path.dirname(os.path.join(app, relative)), exist_ok=True)
    shutil.copyfile(source, os.path.join(app, relative))
open(manifest_path, "w").write(manifest)
EOF
files=$(find "$work/app" -type f | wc -l)
bytes=$(du -sb --apparent-size "$work/app" | cut -f1)
depth=$(find "$work/app" -type f -printf '%d\n' | sort -n | tail -n 1)

# 2. The attached data block at the default level, the launcher around it, and the bare
#    Zstandard frame inside the block for the zstd tool.
if [[ ! -f $work/block.bin || $work/app.manifest -nt $work/block.bin ]]; then
  "$paxolt" pack "$work/app" --main probe.exe -o "$work/block.bin"
fi
target=$work/target
"$paxolt" build --attached-data "$work/block.bin" -o "$work/launcher.exe" --kit "$kit" \
  --path-spec "$(winpath "$target")"
python3 - "$work/block.bin" "$work/frame.zst" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
assert data[:3] == b"JQZ" and data[3:7] == b"\x28\xb5\x2f\xfd"
# Walk the frame: header, then blocks up to the last one, then the checksum if any.
pos = 7
fhd = data[pos]; pos += 1
fcs_flag, single, checksum, dict_flag = fhd >> 6, (fhd >> 5) & 1, (fhd >> 2) & 1, fhd & 3
pos += 0 if single else 1
pos += [0, 1, 2, 4][dict_flag]
pos += [1 if single else 0, 2, 4, 8][fcs_flag]
while True:
    header = int.from_bytes(data[pos:pos + 3], "little"); pos += 3
    last, kind, size = header & 1, (header >> 1) & 3, header >> 3
    pos += 1 if kind == 1 else size
    if last:
        break
pos += 4 if checksum else 0
open(sys.argv[2], "wb").write(data[3:pos])
EOF

# 3. The timer: starts one command line with its output sent to NUL, waits for it, and
#    prints the wall time and the peak working set and peak private bytes it saw while
#    polling the process (the launcher keeps running while its child does).
cat >"$work/timer.c" <<'EOF'
#include <windows.h>
#include <psapi.h>
#include <stdio.h>
int wmain(void) {
    wchar_t* line = GetCommandLineW();
    int quoted = 0;
    while (*line && (quoted || (*line != L' ' && *line != L'\t'))) {
        if (*line == L'"') quoted = !quoted;
        ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, NULL);
    STARTUPINFOW startup = {sizeof startup};
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION child;
    LARGE_INTEGER frequency, begin, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&begin);
    if (!CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &child)) {
        fprintf(stderr, "timer: cannot start %ls (%lu)\n", line, GetLastError());
        return 1;
    }
    SIZE_T peak_working_set = 0, peak_private = 0;
    do {
        PROCESS_MEMORY_COUNTERS counters;
        if (GetProcessMemoryInfo(child.hProcess, &counters, sizeof counters)) {
            if (counters.PeakWorkingSetSize > peak_working_set) peak_working_set = counters.PeakWorkingSetSize;
            if (counters.PeakPagefileUsage > peak_private) peak_private = counters.PeakPagefileUsage;
        }
    } while (WaitForSingleObject(child.hProcess, 2) == WAIT_TIMEOUT);
    QueryPerformanceCounter(&end);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    printf("%.4f %llu %llu %lu\n", (double)(end.QuadPart - begin.QuadPart) / frequency.QuadPart,
           (unsigned long long)peak_working_set, (unsigned long long)peak_private, code);
    return 0;
}
EOF
"$cross-gcc" -O2 -municode -static -o "$work/timer.exe" "$work/timer.c" -lpsapi

export WINEPREFIX=$build/win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  wineboot --init >/dev/null 2>&1
  wineserver -w
fi
wineserver -p
wineboot >/dev/null 2>&1 </dev/null
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

# One measurement: "seconds peak_working_set peak_private exit_code".
measure() { wine "$work/timer.exe" "$@" | tr -d '\r'; }

launcher_w=$(winpath "$work/launcher.exe")
frame_w=$(winpath "$work/frame.zst")
decoded_w=$(winpath "$work/decoded.bin")
zstd_w=$(winpath "$zstd_exe")
main_w=$(winpath "$target/probe.exe")
results=$work/results.txt
: >"$results"

# 4. Rounds, each measuring every case once, interleaved so that any drift of the machine
#    touches all cases alike. Round 0 warms the caches and is not counted.
for ((round = 0; round <= rounds; ++round)); do
  rm -rf "$target" "$work/decoded.bin"
  sync
  line_cold=$(measure "$launcher_w")
  line_warm=$(measure "$launcher_w")
  line_direct=$(measure "$main_w")
  line_file="- - - -"
  line_nothing="- - - -"
  if [[ $have_zstd == yes ]]; then
    line_file=$(measure "$zstd_w" -d -q -f --memory=128MB "$frame_w" -o "$decoded_w")
    line_nothing=$(measure "$zstd_w" -t -q --memory=128MB "$frame_w")
  fi
  for check in "$line_cold" "$line_warm" "$line_direct"; do
    [[ ${check##* } == 0 ]] || { echo "unpack.sh: a start failed: $check" >&2; exit 1; }
  done
  if ((round > 0)); then
    for pair in "cold:$line_cold" "warm:$line_warm" "direct:$line_direct" "zstd_file:$line_file" \
                "zstd_nothing:$line_nothing"; do
      echo "${pair%%:*} ${pair#*:}" >>"$results"
    done
  fi
done

# 5. Medians, and the two ratios against their floors.
python3 - "$results" "$files" "$bytes" "$depth" "$(stat -c %s "$work/frame.zst")" "$have_zstd" <<'EOF'
import statistics, sys
results, files, size, depth, frame, have_zstd = sys.argv[1:]
rows = {}
for line in open(results):
    name, seconds, working_set, private, _ = line.split()
    if seconds != "-":
        rows.setdefault(name, []).append((float(seconds), int(working_set), int(private)))
def median(name, field=0):
    return statistics.median(r[field] for r in rows[name]) if name in rows else None
print(f"application: {files} files, {int(size) / 1e6:.1f} MB, folders up to {int(depth) - 1} levels deep; "
      f"frame {int(frame) / 1e6:.1f} MB; {len(rows['cold'])} rounds, medians")
print(f"{'case':<34}{'seconds':>9}{'peak WS MiB':>13}{'peak private MiB':>18}")
labels = [("cold", "launcher, cold (empty target)"), ("warm", "launcher, warm (all up to date)"),
          ("zstd_file", "zstd -d to a file"), ("zstd_nothing", "zstd -t (decode to nothing)"),
          ("direct", "application started directly")]
for key, label in labels:
    if key in rows:
        print(f"{label:<34}{median(key):>9.3f}{median(key, 1) / 2**20:>13.1f}{median(key, 2) / 2**20:>18.1f}")
if have_zstd == "yes":
    cold_floor = median("zstd_file") + median("direct")
    warm_floor = median("zstd_nothing") + median("direct")
    cold, warm = median("cold") / cold_floor, median("warm") / warm_floor
    print(f"cold: {median('cold'):.3f} s against {cold_floor:.3f} s = {cold:.2f}x (target 1.15x): "
          f"{'met' if cold <= 1.15 else 'MISSED'}")
    print(f"warm: {median('warm'):.3f} s against {warm_floor:.3f} s = {warm:.2f}x (target 1.15x): "
          f"{'met' if warm <= 1.15 else 'MISSED'}")
else:
    print("zstd.exe missing: no floors, no ratios")
EOF
