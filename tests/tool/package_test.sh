#!/bin/sh
# The packages as a user gets them: each unpacked into a folder of its own and run with no
# compiler anywhere on PATH. The Linux tool writes a launcher that runs; the Windows tool,
# under Wine, writes the same bytes; a CMake project packs through the installed package
# (in a cross build too), packs again when the application changes or loses a file, and
# signs what it ships.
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
for f in bin/paxolt share/paxolt/launcher.exe lib/cmake/Paxolt/PaxoltConfig.cmake README.md LICENSE \
         THIRD_PARTY_NOTICES.md; do
  [ -f "$work/linux/paxolt-$version/$f" ] || fail "the Linux package has no $f"
done
for f in bin/paxolt.exe README.md LICENSE THIRD_PARTY_NOTICES.md; do
  [ -f "$work/windows/paxolt-$version/$f" ] || fail "the Windows package has no $f"
done
# The package's README speaks of what the package holds, never of the repository's scripts.
grep -n 'scripts/' "$work/linux/paxolt-$version/README.md" && fail "the package's README names the repository's scripts"
# A launcher carries zstd's and libdeflate's code, so their licences travel with the tool.
for licence in "BSD License" "For Zstandard software" "Copyright 2016 Eric Biggers"; do
  grep -q "$licence" "$work/linux/paxolt-$version/THIRD_PARTY_NOTICES.md" || fail "the notices lack '$licence'"
done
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
cmp -s "$launcher" "$work/project/seen-by-signer.exe" || fail "SIGN_COMMAND did not see the launcher that was shipped"
echo "other data" >"$work/app/data.txt"
cmake --build "$work/project" >"$work/out/cmake.txt" 2>&1
cmp -s "$launcher" "$work/out/first.exe" && fail "a changed application file did not make a new launcher"
cmp -s "$launcher" "$work/project/seen-by-signer.exe" || fail "SIGN_COMMAND did not run on the new launcher"
# A file removed from the application folder leaves the launcher, even though no file that
# is still there changed.
mv "$work/app/data.txt" "$work/out/data.txt"
cmake --build "$work/project" >"$work/out/cmake.txt" 2>&1 || { cat "$work/out/cmake.txt"; fail "the build failed"; }
"$work/linux/paxolt-$version/bin/paxolt" inspect "$launcher" | grep -q 'data\.txt$' \
  && fail "a file removed from the application folder is still in the launcher"
mv "$work/out/data.txt" "$work/app/data.txt"
cmake --build "$work/project" >"$work/out/cmake.txt" 2>&1 || { cat "$work/out/cmake.txt"; fail "the build failed"; }
"$work/linux/paxolt-$version/bin/paxolt" inspect "$launcher" | grep -q 'data\.txt$' \
  || fail "a file put back into the application folder is not in the launcher"
# Without LEVEL the configuration picks the level: --fast for Debug, the default otherwise.
tool=$work/linux/paxolt-$version/bin/paxolt
# A cross build whose toolchain file looks for packages only below the target's root finds
# the package through Paxolt_DIR.
cmake -S "$source_dir/tests/tool/cmake_project" -B "$work/debug" -DAPP_DIR="$work/app" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/tests/tool/cmake_project/cross.cmake" -DSIGNER_FAILS=ON \
  -DPaxolt_DIR="$work/linux/paxolt-$version/lib/cmake/Paxolt" >"$work/out/cmake.txt" 2>&1 \
  && cmake --build "$work/debug" --target rocket_by_configuration >"$work/out/cmake.txt" 2>&1 \
  || { cat "$work/out/cmake.txt"; fail "the Debug project did not build"; }
# A signer that fails leaves no launcher, so the next build signs again.
cmake --build "$work/debug" --target rocket_unsigned >"$work/out/cmake.txt" 2>&1 && fail "a failed signing built"
[ -e "$work/debug/rocket-unsigned.exe" ] && fail "a failed signing left an unsigned launcher"
# The launcher the installed tool writes for the project's application with more options.
build_as() {
  name=$1
  shift
  "$tool" build "$work/app" --main rocket.exe -o "$work/out/$name.exe" \
    --path-spec '{TEMP}\paxolt-cmake-test\{PRODUCT}\{VERSION}' "$@" >/dev/null 2>&1 || fail "the tool failed with $*"
}
build_as default
build_as fast --fast
build_as level1 --level 1
cmp -s "$work/out/fast.exe" "$work/out/level1.exe" || fail "--fast did not pack at level 1"
cmp -s "$work/out/default.exe" "$work/out/fast.exe" && fail "--fast packed as the default level does"
cmp -s "$work/project/rocket-by-configuration.exe" "$work/out/default.exe" \
  || fail "a build that is not Debug did not pack at the default level"
cmp -s "$work/debug/rocket-by-configuration.exe" "$work/out/fast.exe" || fail "a Debug build did not pack with --fast"
echo "package checks passed"
