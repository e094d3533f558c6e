#!/usr/bin/env bash
# The first ./paxolt on a fresh clone: the tool and the launcher image built from nothing,
# with no compiler cache, then the tool run once. Prints its wall and CPU seconds and the
# load average before and after, since other work on the machine stretches the wall time.
#   bench/first_run.sh [COMMIT]      (default HEAD; any commit of this repository)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
commit=${1:-HEAD}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q --no-checkout "$root" "$work/clone"
git -C "$work/clone" checkout -q "$commit"
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER PAXOLT_BUILD
export CCACHE_DISABLE=1
echo "commit $(git -C "$work/clone" rev-parse --short HEAD), load before $(cut -d' ' -f1-3 /proc/loadavg)"
if ! /usr/bin/time -o "$work/time" -f "%e s wall, %U s user + %S s system CPU" \
    "$work/clone/paxolt" --version >"$work/out" 2>"$work/log"; then
  cat "$work/log" >&2
  exit 1
fi
echo "first ./paxolt --version: $(cat "$work/time"), load after $(cut -d' ' -f1-3 /proc/loadavg)"
