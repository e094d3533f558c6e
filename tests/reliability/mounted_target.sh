#!/bin/sh
# Runs one group of reliability_target_tests on a tmpfs mapped as a Wine drive:
#   full       FullTarget.* on an empty 16 MB file system, drive T:
#   read-only  ReadOnlyTarget.* on a read-only file system holding an empty folder and a
#              copy of SMALL_APP_DIR with one file out of date, drive R:. Root ignores
#              permission bits, so only a read-only mount refuses its writes.
# Usage: mounted_target.sh full|read-only WINE_RUN WINEPREFIX TARGET_TESTS_EXE [SMALL_APP_DIR]
set -eu
kind=$1 wine_run=$2 prefix=$3 tests=$4
case $kind in
  full) letter=t size=16m ;;
  read-only) letter=r size=32m app=$5 ;;
  *) echo "mounted_target.sh: unknown kind '$kind'" >&2; exit 2 ;;
esac
if [ "$(id -u)" != 0 ]; then
  echo "skipped: mounting a file system needs root"
  exit 77
fi
mnt=$(mktemp -d "/tmp/paxolt-$kind.XXXXXX")
drive=$prefix/dosdevices/$letter:
cleanup() {
  rm -f "$drive"
  umount "$mnt" 2>/dev/null || true
  rmdir "$mnt"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

mount -t tmpfs -o "size=$size,mode=0755" "paxolt-$kind" "$mnt"
if [ "$kind" = read-only ]; then
  mkdir "$mnt/empty" "$mnt/full"
  cp -R "$app" "$mnt/full/app"
  printf 'out of date' > "$mnt/full/app/lib/winmm.dll"
  mount -o remount,ro "$mnt"
fi
ln -sfn "$mnt" "$drive"
if [ "$kind" = full ]; then
  RELIABILITY_FULL_DRIVE=T: "$wine_run" "$tests" --gtest_filter='FullTarget.*'
else
  RELIABILITY_READ_ONLY_DRIVE=R: "$wine_run" "$tests" --gtest_filter='ReadOnlyTarget.*'
fi
