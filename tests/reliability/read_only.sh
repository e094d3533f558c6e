#!/bin/sh
# Runs ReadOnlyTarget.* of reliability_target_tests on a read-only tmpfs mapped as drive R:.
# Root ignores permission bits, so only a read-only mount refuses its writes.
# Usage: read_only.sh WINE_RUN WINEPREFIX TARGET_TESTS_EXE SMALL_APP_DIR
set -eu
wine_run=$1 prefix=$2 tests=$3 app=$4
if [ "$(id -u)" != 0 ]; then
  echo "skipped: mounting a file system needs root"
  exit 77
fi
mnt=$(mktemp -d /tmp/paxolt-read-only.XXXXXX)
drive=$prefix/dosdevices/r:
cleanup() {
  rm -f "$drive"
  umount "$mnt" 2>/dev/null || true
  rmdir "$mnt"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

mount -t tmpfs -o size=32m,mode=0755 paxolt-read-only "$mnt"
mkdir "$mnt/empty" "$mnt/full"
cp -R "$app" "$mnt/full/app"
printf 'out of date' > "$mnt/full/app/lib/winmm.dll"
mount -o remount,ro "$mnt"
ln -sfn "$mnt" "$drive"
RELIABILITY_READ_ONLY_DRIVE=R: "$wine_run" "$tests" --gtest_filter='ReadOnlyTarget.*'
