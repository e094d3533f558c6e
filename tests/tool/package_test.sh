#!/bin/sh
# The packages as a user gets them: each unpacked into a folder of its own and run with no
# compiler anywhere on PATH. The Linux tool writes a launcher that runs; the Windows tool,
# under Wine, writes the same bytes; a CMake project packs through the installed package
# and packs again when the application changes.
# Usage: package_test.sh SOURCE_DIR WINE_RUN SAMPLE_EXE WORK_DIR   (PAXOLT_BUILD: the build folder)
set -eu
source_dir=$1 wine_run=$2 sample=$3 work=$4
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$work"
mkdir -p "$work/app" "$work/linux" "$work/windows" "$work/out"
"$source_dir/scripts/package" --no-build --dist "$work/dist" >/dev/null
version=$(head -n 1 "$source_dir/VERSION")
tar -C "$work/linux" -xzf "$work/dist/paxolt-$version-linux-x86_64.tar.gz"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
  "$work/dist/paxolt-$version-windows-x86_64.zip" "$work/windows"
for f in bin/paxolt share/paxolt/launcher.exe lib/cmake/Paxolt/PaxoltConfig.cmake; do
  [ -f "$work/linux/paxolt-$version/$f" ] || fail "the Linux package has no $f"
done
[ -f "$work/windows/paxolt-$version/bin/paxolt.exe" ] || fail "the Windows package has no bin/paxolt.exe"
chmod +x "$work/linux/paxolt-$version/bin/paxolt"

cp "$sample" "$work/app/rocket.exe"
echo "some data" >"$work/app/data.txt"
# No compiler, linker or resource compiler can be found: the tool runs no program at all.
env -i PATH=/nonexistent "$work/linux/paxolt-$version/bin/paxolt" build "$work/app" --main rocket.exe \
  -o "$work/out/linux.exe" --path-spec '{TEMP}\paxolt-package-test\{VERSION}' >"$work/out/stdout" 2>&1 \
  || { cat "$work/out/stdout"; fail "the unpacked Linux tool failed"; }
status=0
"$wine_run" "$work/out/linux.exe" >"$work/out/run.txt" 2>&1 || status=$?
[ "$status" = 7 ] || fail "the launcher exited with $status: $(cat "$work/out/run.txt")"
[ "$(tr -d '\r' <"$work/out/run.txt")" = "sample rocket.exe" ] || fail "the launcher printed '$(cat "$work/out/run.txt")'"

# The Windows tool, with Windows paths, writes the very same launcher.
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
"$wine_run" "$work/windows/paxolt-$version/bin/paxolt.exe" build "$(winpath "$work/app")" --main rocket.exe \
  -o "$(winpath "$work/out/windows.exe")" --path-spec '{TEMP}\paxolt-package-test\{VERSION}' \
  >"$work/out/stdout" 2>&1 || { cat "$work/out/stdout"; fail "the unpacked Windows tool failed"; }
cmp -s "$work/out/linux.exe" "$work/out/windows.exe" || fail "the Windows tool wrote other bytes than the Linux tool"

# A CMake project of the user's.
cmake -S "$source_dir/tests/tool/cmake_project" -B "$work/project" -DAPP_DIR="$work/app" \
  -DCMAKE_PREFIX_PATH="$work/linux/paxolt-$version" >"$work/out/cmake.txt" 2>&1 \
  || { cat "$work/out/cmake.txt"; fail "find_package(Paxolt) failed"; }
cmake --build "$work/project" >"$work/out/cmake.txt" 2>&1 || { cat "$work/out/cmake.txt"; fail "the project did not build"; }
launcher=$work/project/rocket-launcher.exe
[ -f "$launcher" ] || fail "the project wrote no launcher"
# The application is a console program; SUBSYSTEM gui makes its launcher graphical.
x86_64-w64-mingw32-objdump -p "$launcher" | grep -Eq '^Subsystem[[:space:]]+00000002' \
  || fail "SUBSYSTEM gui did not make a graphical launcher"
"$work/linux/paxolt-$version/bin/paxolt" inspect "$launcher" | grep -qx "app        ends with the launcher" \
  || fail "KILL_APP_WITH_LAUNCHER did not reach the launcher"
"$work/linux/paxolt-$version/bin/paxolt" inspect "$launcher" | grep -qx "level      highest-available" \
  || fail "EXECUTION_LEVEL did not reach the launcher"
status=0
"$wine_run" "$launcher" >"$work/out/run.txt" 2>&1 || status=$?
[ "$status" = 7 ] || fail "the project's launcher exited with $status: $(cat "$work/out/run.txt")"
cp "$launcher" "$work/out/first.exe"
written=$(stat -c %y "$launcher")
cmake --build "$work/project" >"$work/out/cmake.txt" 2>&1
[ "$(stat -c %y "$launcher")" = "$written" ] || fail "a build with nothing changed wrote the launcher again"
echo "other data" >"$work/app/data.txt"
cmake --build "$work/project" >"$work/out/cmake.txt" 2>&1
cmp -s "$launcher" "$work/out/first.exe" && fail "a changed application file did not make a new launcher"
echo "package checks passed"
