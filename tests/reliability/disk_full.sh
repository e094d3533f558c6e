#!/bin/sh
# Runs FullTarget.* of reliability_target_tests on a 16 MB tmpfs mapped as drive T:.
# Usage: disk_full.sh WINE_RUN WINEPREFIX TARGET_TESTS_EXE
set -eu
wine_run=$1 prefix=$2 tests=$3
if [ "$(id -u)" != 0 ]; then
  echo "skipped: mounting a file system needs root"
  exit 77
fi
mnt=$(mktemp -d /tmp/paxolt-disk-full.XXXXXX)
drive=$prefix/dosdevices/t:
cleanup() {
  rm -f "$drive"
  umount "$mnt" 2>/dev/null || true
  rmdir "$mnt"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

mount -t tmpfs -o size=16m,mode=0755 paxolt-disk-full "$mnt"
ln -sfn "$mnt" "$drive"
RELIABILITY_FULL_DRIVE=T: "$wine_run" "$tests" --gtest_filter='FullTarget.*'
