#!/usr/bin/env bash
# Cold starts of one application through launchers written from two launcher images, in
# pairs: each pair starts both once into an empty target, the first of the two turned each
# pair, so that the drift of a shared machine falls on both alike. For a change to the
# launcher's build, where two whole runs one after the other would differ by more than the
# change does.
#
#   bench/paired.sh [--pairs N] BEFORE_DIR AFTER_DIR BLOCK
#
# BEFORE_DIR and AFTER_DIR each hold a launcher.exe (the share/paxolt of a build); BLOCK is
# an application packed by `paxolt pack` whose main program ends by itself with its
# standard handles on NUL (the probe does). Prints each launcher's median and middle half, and the median of
# the pairs' own ratios; the raw figures stay in $PAXOLT_BUILD/bench/paired.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PAXOLT_BUILD:-$root/build}
paxolt=$build/host/paxolt
pairs=20
[[ ${1-} == --pairs ]] && { pairs=$2; shift 2; }
(($# == 3)) || { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
before=$1 after=$2 block=$3
work=$build/bench/paired
mkdir -p "$work"
export WINEPREFIX=$build/win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
# One Wine server for all the starts, as the tests have it.
wineserver -p 2>/dev/null || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

x86_64-w64-mingw32-gcc-posix -O2 -municode -static -o "$work/timer.exe" "$root/bench/timer.c" -lpsapi
for side in before after; do
  "$paxolt" build --attached-data "$block" -o "$work/$side.exe" --launcher-dir "${!side}" \
    --company Paxolt --product Paired --version 1.0.0.0 --path-spec "$(winpath "$work/target")" >/dev/null
done
echo "launchers: before $(stat -c %s "$work/before.exe") bytes, after $(stat -c %s "$work/after.exe") bytes;" \
  "block $(stat -c %s "$block") bytes"

cold() {
  rm -rf "$work/target"
  sync
  wine "$(winpath "$work/timer.exe")" "$(winpath "$work/$1.exe")" 2>/dev/null | tr -d '\r' | cut -d ' ' -f 1
}
cold before >/dev/null  # Wine's first start of a program is slower than the rest
: >"$work/pairs.txt"
for ((pair = 1; pair <= pairs; ++pair)); do
  if ((pair % 2)); then
    b=$(cold before); a=$(cold after)
  else
    a=$(cold after); b=$(cold before)
  fi
  echo "$b $a" >>"$work/pairs.txt"
done
rm -rf "$work/target"

python3 - "$work/pairs.txt" <<'EOF'
import statistics
import sys

pairs = [tuple(map(float, line.split())) for line in open(sys.argv[1])]
def spread(values):
    q = statistics.quantiles(values, n=4)
    return f"{statistics.median(values):.3f} | {q[0]:.3f}–{q[2]:.3f}"
ratios = [a / b for b, a in pairs]
print(f"\n{len(pairs)} pairs, load {open('/proc/loadavg').read().split()[0]} at the end\n")
print("| launcher | median s | middle half s |\n|---|---:|---:|")
print(f"| before | {spread([b for b, _ in pairs])} |")
print(f"| after | {spread([a for _, a in pairs])} |")
q = statistics.quantiles(ratios, n=4)
print(f"\nafter / before, median of the pairs' own ratios: {statistics.median(ratios):.3f} "
      f"(middle half {q[0]:.3f}–{q[2]:.3f}); after slower in {sum(r > 1 for r in ratios)} of {len(pairs)} pairs")
EOF
