#!/usr/bin/env bash
# Ctrl+C in a real terminal: a console program started in a tmux pane under Wine, once
# directly and once through its launcher, gets Ctrl+C typed into the pane. Through the
# launcher it must do what it does directly: a program that handles Ctrl+C finishes its
# work and exits with its own code; one that does not ends at once. The pane's text and the
# exit status of both starts are compared.
# Usage: ctrl_c_in_terminal.sh WINE_RUN PROGRAM LAUNCHER
set -euo pipefail
wine_run=$1 program=$2 launcher=$3
command -v tmux >/dev/null || { echo "FAIL: tmux is missing; scripts/install-deps installs it"; exit 1; }

socket=paxolt-ctrl-c-$$
work=$(mktemp -d)
cleanup() {
  tmux -L "$socket" kill-server >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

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
pane_text() { tmux -L "$socket" capture-pane -p -J -t "$1" | sed -e 's/[[:space:]]*$//' -e '/^$/d'; }
pane_shows() { pane_text "$1" | grep -qx "$2"; }

# run NAME EXE ARGS...: starts EXE in a pane of its own, types Ctrl+C once it is ready and
# waits for it to end. Leaves the pane's text in $work/NAME.text, the exit status in
# $work/NAME.status and the seconds from Ctrl+C to the end in $work/NAME.seconds.
run() {
  local name=$1
  shift
  local status=$work/$name.status
  local command
  command=$(printf '%q ' "$wine_run" "$@")
  # The pane stays open after the program, so that its text can be read.
  tmux -L "$socket" -f /dev/null new-session -d -s "$name" -x 150 -y 40 \
    "$command; echo \$? > $status.new; mv $status.new $status; exec sleep 600"
  if ! wait_until 120 pane_shows "$name" ready; then
    fail "$name: never ready; its pane:"
    pane_text "$name"
    return
  fi
  local typed=$SECONDS
  tmux -L "$socket" send-keys -t "$name" C-c
  if ! wait_until 120 test -f "$status"; then
    fail "$name: did not end within 120 s of Ctrl+C; its pane:"
    pane_text "$name"
    return
  fi
  echo $((SECONDS - typed)) > "$work/$name.seconds"
  pane_text "$name" > "$work/$name.text"
}

for mode in handle ignore; do
  arguments=()
  [[ $mode == handle ]] && arguments=(handle 7)
  run "$mode-direct" "$program" "${arguments[@]}"
  run "$mode-launcher" "$launcher" "${arguments[@]}"
  for start in direct launcher; do
    [[ -f $work/$mode-$start.status ]] || continue
    echo "== $mode, $start: exit status $(cat "$work/$mode-$start.status"), ended $(cat "$work/$mode-$start.seconds") s after Ctrl+C; its pane:"
    sed 's/^/   /' "$work/$mode-$start.text"
  done
  [[ -f $work/$mode-direct.status && -f $work/$mode-launcher.status ]] || continue
  cmp -s "$work/$mode-direct.status" "$work/$mode-launcher.status" || fail "$mode: the exit statuses differ"
  cmp -s "$work/$mode-direct.text" "$work/$mode-launcher.text" || fail "$mode: the panes differ"
  direct=$(cat "$work/$mode-direct.status")
  if [[ $mode == handle ]]; then
    # The program's own code, after its own work: not ended by the launcher meanwhile.
    [[ $direct == 7 ]] || fail "handle: the program started directly exited with $direct, not 7"
    grep -qx finished "$work/$mode-launcher.text" || fail "handle: the program did not finish its work"
  else
    # Ended by the system's default handling, whose exit code is Windows' own
    # (STATUS_CONTROL_C_EXIT there, 0 under Wine): not the 99 of a program that saw no Ctrl+C.
    [[ $direct != 99 ]] || fail "ignore: the program never saw Ctrl+C"
    grep -q finish "$work/$mode-launcher.text" && fail "ignore: the program went on after Ctrl+C"
    (($(cat "$work/$mode-launcher.seconds") <= 5)) || fail "ignore: through the launcher it did not end at once"
  fi
done
((failed == 0)) && echo "Ctrl+C in a terminal: through the launcher as started directly, with a handler and without"
exit $failed
