#!/usr/bin/env bash
# The failure box of a graphical launcher, on an X screen (Xvfb) under Wine. A launcher
# whose attached data is damaged, started as a desktop starts it (no standard handles),
# shows its one failure line in a box titled with its product, and exits with status 2 once
# the box is closed; the box is listed among the screen's windows and photographed. With
# its standard error redirected it writes the line there and shows nothing; on a window
# station without a display (a service's) it shows nothing either and ends at once.
# A launcher that fails while it unpacks lets go of the unpack lock before its box shows: a
# second start of the same target, made while the box is open, runs its application and
# ends.
# Usage: failure_box.sh START_BARE LAUNCHER PRODUCT LINE SCREENSHOT PREFIX UNPACK_FAILS SECOND
# PREFIX is a Wine prefix of this test's own (made on first use): the other tests' prefix
# runs its desktop without a display. UNPACK_FAILS fails while it unpacks into the target
# that SECOND, a launcher of the probe, unpacks into.
set -euo pipefail
start_bare=$1 launcher=$2 product=$3 line=$4 screenshot=$5 prefix=$6 unpack_fails=$7 second=$8
for tool in Xvfb xwininfo xwd xwdtopnm pnmtopng ppmhist xdotool; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing; scripts/install-deps installs it"; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=
failed=0
fail() { echo "FAIL: $*"; failed=1; }
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [[ -z $xvfb_pid ]] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits, polling, until the test command succeeds; false after LIMIT seconds.
wait_until() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
windows() { xwininfo -root -tree 2>/dev/null | grep -F "\"$product\"" || true; }
box_shown() { [[ -n $(windows) ]]; }
# Closed as a person closes it: Enter on its OK button.
close_box() {
  local box
  box=$(windows | awk 'NR == 1 {print $1}')
  timeout 10 xdotool windowfocus --sync "$box" >/dev/null 2>&1 || true
  timeout 10 xdotool key --clearmodifiers Return || true
}
# The box is drawn once the screen holds more than its black and one other colour.
box_drawn() { (($(xwd -root -silent | xwdtopnm 2>/dev/null | ppmhist -noheader | wc -l) > 2)); }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# A screen of our own, on the first free display.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_until 30 test -s "$work/display" || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=:$(head -n 1 "$work/display")

# The prefix's desktop starts with this screen; a server left from an earlier run goes first.
wineserver -k >/dev/null 2>&1 || true
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "failure_box: making the Wine prefix $WINEPREFIX (once per build folder)"
  wineboot --init >/dev/null 2>&1 </dev/null
  wineserver -w
fi
wineserver -p >/dev/null 2>&1 </dev/null || true
wineboot >/dev/null 2>&1 </dev/null

# 1. No standard handles, on the desktop: the box. The launcher is ended after two minutes
#    whatever happens, so that no box can hold the test.
wine "$start_bare" 120000 "$(winpath "$launcher")" >"$work/bare.out" 2>"$work/bare.err" </dev/null &
bare_pid=$!
if wait_until 90 box_shown; then
  echo "the screen's windows titled \"$product\":"
  windows
  wait_until 20 box_drawn || fail "the box was never drawn"
  xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$screenshot"
  echo "screenshot: $screenshot"
  close_box
else
  fail "no window titled \"$product\" within 90 s"
fi
wait "$bare_pid" || true
result=$(tr -d '\r' <"$work/bare.out")
[[ $result == "exit 2" ]] || fail "without standard handles: '$result', not 'exit 2' after the box ($(cat "$work/bare.err"))"
wait_until 20 eval '! box_shown' || fail "the box stayed after its launcher ended"

# 2. Standard error redirected to a file: the line there, nothing on standard output, no box.
status=0
timeout 120 wine "$launcher" >"$work/out" 2>"$work/err" </dev/null || status=$?
[[ $status == 2 ]] || fail "with standard error redirected: status $status, not 2"
printf '%s\n' "$line" | cmp -s - "$work/err" || fail "with standard error redirected, it got: '$(cat "$work/err")'"
[[ ! -s $work/out ]] || fail "with standard error redirected, standard output got: '$(cat "$work/out")'"
box_shown && fail "with standard error redirected, a box was shown"

# 3. No standard handles on a window station without a display: no box, the same status.
wine "$start_bare" --own-station 120000 "$(winpath "$launcher")" >"$work/bare.out" 2>"$work/bare.err" </dev/null
result=$(tr -d '\r' <"$work/bare.out")
[[ $result == "exit 2" ]] || fail "on a station without a display: '$result', not 'exit 2' ($(cat "$work/bare.err"))"
box_shown && fail "on a station without a display, a box was shown"

# 4. A box of a launcher that failed while it unpacked: a second start of that target, made
#    while the box is open, neither waits for it nor says that it waits. The target starts
#    empty, so that the second start needs the lock.
rm -rf "$(dirname "$second")/box-target"
wine "$start_bare" 120000 "$(winpath "$unpack_fails")" >"$work/holder.out" 2>"$work/holder.err" </dev/null &
holder_pid=$!
if wait_until 90 box_shown; then
  status=0
  timeout 60 wine "$second" >"$work/second.out" 2>"$work/second.err" </dev/null || status=$?
  [[ $status == 0 ]] || fail "a second start while the box was open: status $status, not 0 ($(cat "$work/second.err"))"
  grep -q '^module=' "$work/second.out" || fail "a second start while the box was open: no report of its application"
  [[ ! -s $work/second.err ]] || fail "a second start while the box was open wrote: '$(cat "$work/second.err")'"
  box_shown || fail "the box was gone before the second start ended"
  close_box
else
  fail "no box from the launcher that failed while it unpacked within 90 s"
fi
wait "$holder_pid" || true
result=$(tr -d '\r' <"$work/holder.out")
[[ $result == "exit 2" ]] || fail "the launcher that failed while it unpacked: '$result', not 'exit 2'"

((failed == 0)) && echo "failure box: shown on the desktop without standard handles, not with a standard error or without a display; a second start goes on while it is open"
exit $failed
