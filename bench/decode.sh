#!/usr/bin/env bash
# Decode benchmark: the launcher's reader (bench/decode_bench.cpp) against the zstd
# command-line tool for Windows, both decoding the same frame of a realistic payload
# under Wine in one run. The payload: about 90 MB in 69 files (a Wine program as the main
# executable and 68 of Wine's PE DLLs) in folders up to four levels deep, packed by
# `paxolt pack` at LEVEL (default: the tool's default). Figures: bench/RESULTS.md.
#
#   PAXOLT_BUILD=build-folder [LEVEL=19] bench/decode.sh [ROUNDS]
#
# Each program runs ROUNDS times (default 7), alternating; the figure is the median wall
# time less the median time the same program takes to start and exit doing nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PAXOLT_BUILD:-$root/build}
rounds=${1:-7}
paxolt=$build/host/paxolt
kit=$build/win/kit
deps=${PAXOLT_DEPS:-/var/cache/paxolt-deps}
zstd_exe=${ZSTD_EXE:-$deps/zstd/bin/zstd.exe}
wine_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
work=$build/bench-decode
cross=x86_64-w64-mingw32

for needed in "$paxolt" "$kit/libpaxolt_launcher.a" "$zstd_exe"; do
  [[ -e $needed ]] || { echo "decode.sh: $needed is missing (scripts/install-deps, scripts/build)" >&2; exit 1; }
done
mkdir -p "$work"
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# 1. The payload, the same for the same DLL folder.
python3 - "$wine_dlls" "$work/app" <<'EOF'
import os, shutil, sys
dlls, app = sys.argv[1:]
folders = ["", "bin", "lib", "lib/net", "lib/net/tls", "lib/media/codecs/extra", "share/fonts", "share/i18n/x"]
pool = sorted((os.path.getsize(os.path.join(dlls, n)), n) for n in os.listdir(dlls)
              if n.endswith(".dll") and os.path.getsize(os.path.join(dlls, n)) <= 12_000_000)
# 68 DLLs spread evenly over the size ranking, from the smallest start that reaches 89 MB.
for start in range(len(pool) - 68 + 1):
    part = pool[start:]
    pick = [part[round(i * (len(part) - 1) / 67)] for i in range(68)]
    if len({n for _, n in pick}) == 68 and sum(s for s, _ in pick) >= 89_000_000:
        break
else:
    sys.exit("decode.sh: too few DLLs for a 90 MB payload")
plan = [(os.path.join(dlls, "notepad.exe"), "app.exe")]
plan += [(os.path.join(dlls, n), os.path.join(folders[i % len(folders)], n)) for i, (_, n) in enumerate(sorted(pick))]
stamp = "".join(f"{os.path.getsize(s)} {s} {d}\n" for s, d in plan)
if os.path.exists(app + ".plan") and open(app + ".plan").read() == stamp:
    sys.exit(0)
shutil.rmtree(app, ignore_errors=True)
for source, name in plan:
    os.makedirs(os.path.dirname(os.path.join(app, name)), exist_ok=True)
    shutil.copyfile(source, os.path.join(app, name))
open(app + ".plan", "w").write(stamp)
EOF

# 2. The block, and its bare frame for the zstd tool.
level=${LEVEL:-}
block=$work/block${level:+-$level}.bin
frame=$work/frame${level:+-$level}.zst
if [[ ! -f $block || $work/app.plan -nt $block || $paxolt -nt $block ]]; then
  pack_start=$(date +%s.%N)
  "$paxolt" pack "$work/app" --main app.exe -o "$block" ${level:+--level "$level"}
  pack_seconds=$(echo "$(date +%s.%N) - $pack_start" | bc)
  echo "$pack_seconds" > "$block.seconds"
fi
python3 - "$block" "$frame" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()[3:]
d = data[4]
single = d >> 5 & 1
at = 5 + (0 if single else 1) + [0, 1, 2, 4][d & 3] + [1 if single else 0, 2, 4, 8][d >> 6]
while True:
    h = int.from_bytes(data[at:at + 3], "little")
    at += 3 + (1 if (h >> 1 & 3) == 1 else h >> 3)
    if h & 1:
        break
open(sys.argv[2], "wb").write(data[:at + (4 if d & 4 else 0)])
EOF

# 3. The reader's program, linked from the kit like a launcher.
bench_exe=$work/decode_bench.exe
if [[ ! -f $bench_exe || $root/bench/decode_bench.cpp -nt $bench_exe || $kit/libpaxolt_launcher.a -nt $bench_exe ]]; then
  "$cross-g++-posix" -O2 -municode -static -DUNICODE -D_UNICODE -I "$root" -I "$deps/zstd/include" \
    "$root/bench/decode_bench.cpp" -L "$kit" -lpaxolt_launcher -lzstd_decoder -lz -o "$bench_exe"
fi

# 4. Both under one wineserver, alternating.
export WINEPREFIX=$build/win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wall() {  # seconds that the command takes, its output thrown away
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo "scale=4; ($end - $start) / 1000000000" | bc
}
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR + 1) / 2)]}'; }

reader_report=$(wine "$bench_exe" "$(winpath "$block")")   # also warms the caches
wine "$zstd_exe" -t -q "$(winpath "$frame")"
bytes=$(sed -E 's/.* ([0-9]+) bytes decoded.*/\1/' <<<"$reader_report")
reader=() cli=() reader_idle=() cli_idle=()
for ((i = 0; i < rounds; i++)); do
  reader+=("$(wall wine "$bench_exe" "$(winpath "$block")")")
  cli+=("$(wall wine "$zstd_exe" -t -q "$(winpath "$frame")")")
  reader_idle+=("$(wall wine "$bench_exe")")
  cli_idle+=("$(wall wine "$zstd_exe" -V)")
done
r=$(printf '%s\n' "${reader[@]}" | median)
c=$(printf '%s\n' "${cli[@]}" | median)
ri=$(printf '%s\n' "${reader_idle[@]}" | median)
ci=$(printf '%s\n' "${cli_idle[@]}" | median)
mbps() { echo "scale=1; $bytes / ($1 - $2) / 1000000" | bc; }

files=$(find "$work/app" -type f | wc -l)
depth=$(find "$work/app" -type f -printf '%d\n' | sort -n | tail -n 1)
echo "payload: $files files, $(du -sb --apparent-size "$work/app" | cut -f1) bytes, folders up to $((depth - 1)) deep"
echo "block: $(stat -c %s "$block") bytes at level ${level:-default}" \
     "(packed in $(cat "$block.seconds" 2>/dev/null || echo '?') s); record stream $bytes bytes"
echo "reader, in process:   $reader_report"
echo "reader, whole run:    median $r s, start-up $ri s -> $(mbps "$r" "$ri") MB/s"
echo "zstd.exe -t, whole run: median $c s, start-up $ci s -> $(mbps "$c" "$ci") MB/s"
echo "reader / zstd.exe: $(echo "scale=3; ($c - $ci) / ($r - $ri)" | bc)"
