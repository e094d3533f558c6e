#!/usr/bin/env bash
# Runs the benchmarks and prints their figures as the tables of bench/RESULTS.md:
#
#   start   cold and warm starts of a reference-sized application through a real launcher
#           under Wine, against their floors measured in the same rounds (zstd.exe decoding
#           the same frame to a file / to nothing, the unpacked application started
#           directly); a tiny application's launcher against the application itself; a
#           tree of 20,000 small files, warm, against a program that reads each file once;
#           the reader's decoding throughput against zstd.exe's; peak memory of each
#   console a console application's warm start through its launcher, which is a console
#           program as `paxolt build` writes it now, and through a graphical launcher (as
#           every launcher was before; `--subsystem gui`), against the application itself
#   versions  a tiny application's warm start with three reference-sized older versions of it
#           beside its folder (made again before each start, since each start removes them)
#           against one with none, and the time from a launcher's start until one such older
#           version is gone, removed while the application runs
#   loop    a console tool (bench/exit_stamp.c) run 20 times in a row through its launcher,
#           once with three reference-sized older versions beside its folder before the first
#           run and once without, and started directly; each run's time, and the time from
#           the tool's last instruction until its starter's wait returns (the launcher's exit,
#           with the removal of older versions still at work or without it)
#   phases  the phases of a start (decoding, checking, writing) timed one at a time inside
#           one process by bench/phases.cpp, linked from the launcher library; the checksum
#           pass with zlib's and libdeflate's CRC-32
#   size    the launcher's own code: the exe without its attached data
#   pack    `paxolt pack` against `zstd -19 -T2` and `zstd -19 --long=27` on the same
#           record stream: time, peak memory, compressed size; `paxolt build`, which is
#           `paxolt pack` and the writing of the launcher, and that writing alone (`paxolt
#           build --attached-data` of the packed block: read back, checked, copied)
#
#   bench/run.sh [--rounds N] [--pack-rounds N] [PART...]     (default: every part)
#
# After the README's set-up. PAXOLT_BUILD picks the build folder (default build/), which
# scripts/build brings up to date first; the work stays in $PAXOLT_BUILD/bench, the raw
# figures of each run in $PAXOLT_BUILD/bench/results/DATE-TIME. ZSTD_EXE points at another
# zstd.exe (default: the one scripts/install-deps builds); without one, the floors are
# left out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PAXOLT_BUILD:-$root/build}
deps=${PAXOLT_DEPS:-/var/cache/paxolt-deps}
zstd_exe=${ZSTD_EXE:-$deps/zstd/bin/zstd.exe}
wine_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
cross=x86_64-w64-mingw32
helpers=$root/bench/helpers.py

rounds=15
pack_rounds=3
parts=()
while (($#)); do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --pack-rounds) pack_rounds=$2; shift 2 ;;
    start | console | versions | loop | phases | size | pack) parts+=("$1"); shift ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
((${#parts[@]})) || parts=(start console versions loop phases size pack)
wants() { [[ " ${parts[*]} " == *" $1 "* ]]; }
say() { printf 'bench: %s\n' "$*" >&2; }

work=$build/bench
# Each run keeps its raw figures in a folder of its own; "latest" names the newest.
results=$work/results/$(date +%Y%m%d-%H%M%S)
mkdir -p "$results"
ln -sfn "$(basename "$results")" "$work/results/latest"

say "bringing $build up to date (scripts/build)"
PAXOLT_BUILD=$build PAXOLT_DEPS=$deps "$root/scripts/build" >"$work/build.log" 2>&1 ||
  { tail -n 30 "$work/build.log" >&2; exit 1; }
paxolt=$build/host/paxolt
share=$build/win/share/paxolt
probe=$build/win/tests/probe.exe
for needed in "$paxolt" "$build/win/libpaxolt_launcher.a" "$share/launcher.exe" "$probe" "$wine_dlls"; do
  [[ -e $needed ]] || { say "$needed is missing after scripts/build"; exit 1; }
done
command -v zstd >/dev/null || { say "the zstd command is missing (scripts/install-deps installs it)"; exit 1; }
have_zstd_exe=yes
[[ -f $zstd_exe ]] || { have_zstd_exe=no; say "$zstd_exe is missing: no floors, no decoding comparison"; }

fact() { printf '%s=%s\n' "$1" "$2" >>"$results/facts.txt"; }
fact cpu "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
fact cores "$(nproc)"
fact memory "$(awk '/^MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
fact kernel "$(uname -sr)"
fact wine "$(wine --version 2>/dev/null)"
fact "cross compiler" "$("$cross-g++-posix" --version | head -n 1)"
fact "host compiler" "$(g++ --version | head -n 1)"
fact zstd "host CLI $(zstd -V | sed -n 's/.* v\([0-9.]*\),.*/\1/p'), the same source built for Windows (zstd.exe and the launcher's decoder)"
fact "load at start" "$(cut -d ' ' -f 1-3 /proc/loadavg) (1, 5, 15 minutes)"

# Windows form of a host path: Wine's Z: drive is the host's root.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# 1. The programs: the timer, and the reader's and the phases' programs, linked with the
#    launcher's library like the launcher image.
"$cross-gcc-posix" -O2 -municode -static -Wall -Wextra -Werror -o "$work/timer.exe" "$root/bench/timer.c" -lpsapi
"$cross-gcc-posix" -O2 -municode -static -Wall -Wextra -Werror -o "$work/read_tree.exe" "$root/bench/read_tree.c"
"$cross-gcc-posix" -O2 -municode -static -Wall -Wextra -Werror -o "$work/exit_stamp.exe" "$root/bench/exit_stamp.c"
for program in decode_bench phases; do
  "$cross-g++-posix" -O2 -municode -static -Wall -Wextra -Werror -I "$root" -I "$deps/zstd/include" \
    -I "$deps/libdeflate/include" "$root/bench/$program.cpp" -L "$build/win" -L "$deps/zstd/lib" \
    -L "$deps/libdeflate/lib" -lpaxolt_launcher -lzstd_decoder_small -ldeflate_crc32 -lz -o "$work/$program.exe"
done

identity=(--launcher-dir "$share" --company Paxolt --product Bench --version 1.0.0.0)
block=$work/block.bin
# 2. The reference application, and unless only the console part runs, its block at the
#    default level, packed again only when the application or the tool changed; the bare
#    frame and the record stream inside it.
python3 "$helpers" app "$wine_dlls" "$probe" "$work/app"
if wants start || wants phases || wants size || wants pack; then
  if [[ ! -f $block || $work/app.manifest -nt $block || $paxolt -nt $block ]]; then
    say "packing the reference application (a few minutes)"
    "$paxolt" pack "$work/app" --main probe.exe -o "$block"
  fi
  python3 "$helpers" frame "$block" "$work/frame.zst"
  zstd -d -q -f "$work/frame.zst" -o "$work/stream.bin"
  fact "app files" "$(find "$work/app" -type f | wc -l)"
  fact "app bytes" "$(du -sb --apparent-size "$work/app" | cut -f 1)"
  fact "app depth" "$(($(find "$work/app" -type f -printf '%d\n' | sort -n | tail -n 1) - 1))"
  fact "block bytes" "$(stat -c %s "$block")"
  fact "frame bytes" "$(stat -c %s "$work/frame.zst")"
  fact "stream bytes" "$(stat -c %s "$work/stream.bin")"

  # The launchers: the reference application's, and a tiny application's (the probe alone).
  "$paxolt" build --attached-data "$block" -o "$work/launcher.exe" "${identity[@]}" \
    --path-spec "$(winpath "$work/target")"
  rm -rf "$work/tiny" && mkdir -p "$work/tiny" && cp "$probe" "$work/tiny/probe.exe"
  "$paxolt" pack "$work/tiny" --main probe.exe -o "$work/tiny.bin"
  "$paxolt" build --attached-data "$work/tiny.bin" -o "$work/tiny.exe" "${identity[@]}" \
    --path-spec "$(winpath "$work/tiny-target")"
  # The tree of many small files; only its warm starts are measured, so a fast level does.
  python3 "$helpers" many "$probe" "$work/many" "$work/many.list"
  if [[ ! -f $work/many.bin || $work/many.list -nt $work/many.bin || $paxolt -nt $work/many.bin ]]; then
    say "packing the tree of 20,000 files"
    "$paxolt" pack "$work/many" --main probe.exe --level 3 -o "$work/many.bin"
  fi
  "$paxolt" build --attached-data "$work/many.bin" -o "$work/many.exe" "${identity[@]}" \
    --path-spec "$(winpath "$work/many-target")"
  fact "many files" "$(wc -l <"$work/many.list")"
  fact "many folders" "$(find "$work/many" -mindepth 1 -type d | wc -l)"
  fact "many bytes" "$(find "$work/many" -type f -printf '%s\n' | awk '{s += $1} END {print s}')"
fi

# A console application (the tests' console_app.exe) in a launcher of each kind.
rm -rf "$work/console" && mkdir -p "$work/console" && cp "$build/win/tests/console_app.exe" "$work/console/"
for kind in console gui; do
  "$paxolt" build "$work/console" --main console_app.exe -o "$work/console-$kind.exe" "${identity[@]}" \
    --subsystem "$kind" --level 3 --path-spec "$(winpath "$work/console-target")" >/dev/null
done

# The tiny application in a folder of its own for each version, beside older versions.
versions=$work/versions
products=$versions/Paxolt/Bench
rm -rf "$versions" "$work/versions-app" && mkdir -p "$work/versions-app" && cp "$probe" "$work/versions-app/probe.exe"
"$paxolt" build "$work/versions-app" --main probe.exe -o "$work/versions.exe" --launcher-dir "$share" \
  --company Paxolt --product Bench --version 2.0.0.0 --level 3 \
  --path-spec "$(winpath "$versions")\{COMPANY}\{PRODUCT}\{VERSION}-{BUILD}" >/dev/null
# An older version as a launcher would have left it: the reference application, linked
# rather than copied, and its marker.
make_older() {
  local folder=$products/1.0.0.$1-0badc0de
  rm -rf "$folder" && mkdir -p "$products" && cp -al "$work/app" "$folder"
  python3 "$helpers" marker "$folder" Paxolt Bench "1.0.0.$1" 0badc0de
}
remove_older() { rm -rf "$products"/1.0.0.* "$products"/.paxolt-trash-*; }

# The console tool of the loop part, as a command-line tool is packed: a version folder of
# its own, beside which a launcher removes the older ones.
loop=$work/loop
loop_products=$loop/Paxolt/Loop
rm -rf "$loop" "$work/loop-app" && mkdir -p "$work/loop-app" && cp "$work/exit_stamp.exe" "$work/loop-app/"
"$paxolt" build "$work/loop-app" --main exit_stamp.exe -o "$work/loop.exe" --launcher-dir "$share" \
  --company Paxolt --product Loop --version 2.0.0.0 --level 3 \
  --path-spec "$(winpath "$loop")\{COMPANY}\{PRODUCT}\{VERSION}-{BUILD}" >/dev/null
make_loop_older() {
  local folder=$loop_products/1.0.0.$1-0badc0de
  rm -rf "$folder" && mkdir -p "$loop_products" && cp -al "$work/app" "$folder"
  python3 "$helpers" marker "$folder" Paxolt Loop "1.0.0.$1" 0badc0de
}
loop_older_left() { compgen -G "$loop_products/1.0.0.*" >/dev/null || compgen -G "$loop_products/.paxolt-trash-*" >/dev/null; }

# 3. Wine: one server for the whole run, its services started away from our pipes.
export WINEPREFIX=$build/win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY PROBE_EXIT_CODE PROBE_OUTPUT PROBE_SLEEP_MS
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  say "making the Wine prefix (once per build folder)"
  wineboot --init >/dev/null 2>&1 </dev/null
  wineserver -w
fi
wineserver -p >/dev/null 2>&1 </dev/null || true  # a server already running for this prefix serves too
wineboot >/dev/null 2>&1 </dev/null
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine_log=$work/wine.log
: >"$wine_log"

timer_w=$(winpath "$work/timer.exe")
phases_w=$(winpath "$work/phases.exe")
reader_w=$(winpath "$work/decode_bench.exe")
block_w=$(winpath "$block")
frame_w=$(winpath "$work/frame.zst")
zstd_w=$(winpath "$zstd_exe")

# One run under the timer: "seconds peak_working_set peak_private exit_code".
timed() { wine "$timer_w" "$@" 2>>"$wine_log" | tr -d '\r'; }

# One case of the start part, timed (MODE "") or with its memory polled (MODE --memory).
# Cases that write clear their output first and flush everything written before and
# after, so that no case pays for another's write-back.
start_case() {
  local mode=$1 name=$2 line
  case $name in
    # The start after an unpack reads every file once and records what they look like;
    # it runs here, untimed, so that a warm case always finds the record.
    cold) rm -rf "$work/target"; sync; line=$(timed $mode "$(winpath "$work/launcher.exe")"); sync
          timed "" "$(winpath "$work/launcher.exe")" >/dev/null; sync ;;
    warm) line=$(timed $mode "$(winpath "$work/launcher.exe")") ;;
    zstd_file) rm -f "$work/decoded.bin"; sync
               line=$(timed $mode "$zstd_w" -d -q -f "$frame_w" -o "$(winpath "$work/decoded.bin")"); sync ;;
    zstd_nothing) line=$(timed $mode "$zstd_w" -t -q "$frame_w") ;;
    direct) line=$(timed $mode "$(winpath "$work/target/probe.exe")") ;;
    tiny_warm) line=$(timed $mode "$(winpath "$work/tiny.exe")") ;;
    tiny_direct) line=$(timed $mode "$(winpath "$work/tiny-target/probe.exe")") ;;
    many_warm) line=$(timed $mode "$(winpath "$work/many.exe")") ;;
    many_floor) line=$(timed $mode "$(winpath "$work/read_tree.exe")" "$(winpath "$work/many-target")" \
                       "$(winpath "$work/many.list")") ;;
    reader) line=$(timed $mode "$reader_w" "$block_w") ;;
    reader_idle) line=$(timed $mode "$reader_w") ;;
    reader_shell) line=$(timed $mode "$reader_w" --load-shell) ;;
    zstd_idle) line=$(timed $mode "$zstd_w" -V) ;;
    # The console application reads its standard input to the end: it gets none.
    console_warm) line=$(timed $mode "$(winpath "$work/console-console.exe")" </dev/null) ;;
    console_gui_warm) line=$(timed $mode "$(winpath "$work/console-gui.exe")" </dev/null) ;;
    console_direct) line=$(timed $mode "$(winpath "$work/console-target/console_app.exe")" </dev/null) ;;
    versions_alone) remove_older; line=$(timed $mode "$(winpath "$work/versions.exe")") ;;
    versions_beside) make_older 1; make_older 2; make_older 3; line=$(timed $mode "$(winpath "$work/versions.exe")") ;;
  esac
  [[ ${line##* } == 0 ]] || { say "$name failed: '$line' (Wine's output: $wine_log)"; exit 1; }
  echo "$line"
}

# Every round runs each case once, in an order turned by one place each round, so that any
# drift of a busy machine touches all cases alike. Round 0 warms the caches and fills the
# targets; it is not counted.
if wants start; then
  say "start: unpacking the tree of 20,000 files once, for its warm starts"
  rm -rf "$work/many-target"
  start_case "" many_warm >/dev/null
  cases=(cold warm direct tiny_warm tiny_direct many_warm many_floor reader reader_idle reader_shell)
  [[ $have_zstd_exe == no ]] || cases+=(zstd_file zstd_nothing zstd_idle)
  say "start: $rounds rounds of ${#cases[@]} cases"
  for ((round = 0; round <= rounds; ++round)); do
    n=${#cases[@]}
    for ((i = 0; i < n; ++i)); do
      name=${cases[(i + round) % n]}
      line=$(start_case "" "$name")
      ((round == 0)) || echo "$round $name $line" >>"$results/times.txt"
    done
  done
  memory_rounds=$((rounds < 5 ? rounds : 5))
  say "start: peak memory, $memory_rounds runs of each case"
  memory_cases=(cold warm direct tiny_warm many_warm)
  [[ $have_zstd_exe == no ]] || memory_cases+=(zstd_file zstd_nothing)
  for ((round = 1; round <= memory_rounds; ++round)); do
    for name in "${memory_cases[@]}"; do
      echo "$round $name $(start_case --memory "$name")" >>"$results/memory.txt"
    done
  done
fi

# The rounds of a part's cases, after a first start of the first that unpacks its
# application: each case once a round, the order turned by one place each round.
rotate_rounds() {
  local part=$1 name round i
  shift
  start_case "" "$1" >/dev/null
  say "$part: $rounds rounds of $# cases"
  for ((round = 1; round <= rounds; ++round)); do
    for ((i = 0; i < $#; ++i)); do
      name=${*:$(((i + round) % $# + 1)):1}
      echo "$round $name $(start_case "" "$name")" >>"$results/times.txt"
    done
  done
}

if wants console; then
  rotate_rounds console console_warm console_gui_warm console_direct
fi

if wants versions; then
  rotate_rounds versions versions_alone versions_beside
  say "versions: the removal of one older version, 3 times"
  remove_older
  # From the launcher's start until the older folder and its trash are gone; the application
  # waits long enough for that.
  removal_times=()
  for ((round = 1; round <= 3; ++round)); do
    make_older 1
    began=$(date +%s%N)
    PROBE_SLEEP_MS=15000 wine "$(winpath "$work/versions.exe")" >/dev/null 2>>"$wine_log" &
    launcher_pid=$!
    until [[ ! -e $products/1.0.0.1-0badc0de ]] && ! compgen -G "$products/.paxolt-trash-*" >/dev/null; do
      sleep 0.01
      (($(date +%s%N) - began < 14000000000)) || break
    done
    removal_times+=("$((($(date +%s%N) - began) / 1000000))")
    wait "$launcher_pid"
  done
  fact removal "$(printf '%s ms, ' "${removal_times[@]}" | sed 's/, $//') from the launcher's start (3 runs; \
the application's own warm start is the case above)"
fi

# 20 runs in a row of one series: "round series run seconds latency_ms exit left", where
# left says whether older versions or their trash were still there after the run.
loop_series() {
  local round=$1 series=$2 command run line left
  command=$(winpath "$work/loop.exe")
  [[ $series != direct ]] || command=$(winpath "$(compgen -G "$loop_products/2.0.0.0-*/exit_stamp.exe")")
  for ((run = 1; run <= 20; ++run)); do
    line=$(wine "$(winpath "$work/exit_stamp.exe")" --run "$command" 2>>"$wine_log" | tr -d '\r')
    [[ ${line##* } == 0 ]] || { say "loop $series run $run failed: '$line' (Wine's output: $wine_log)"; exit 1; }
    left=no
    ! loop_older_left || left=yes
    echo "$round $series $run $line $left" >>"$results/loop.txt"
  done
}

if wants loop; then
  loop_rounds=$((rounds < 5 ? rounds : 5))
  say "loop: $loop_rounds rounds of 20 runs in a row, with older versions beside, without, and directly"
  rm -rf "$loop_products"
  wine "$(winpath "$work/exit_stamp.exe")" --run "$(winpath "$work/loop.exe")" >/dev/null 2>>"$wine_log"
  for ((round = 1; round <= loop_rounds; ++round)); do
    order=(beside alone direct)
    ((round % 2)) || order=(direct alone beside)
    for series in "${order[@]}"; do
      rm -rf "$loop_products"/1.0.0.* "$loop_products"/.paxolt-trash-*
      if [[ $series == beside ]]; then
        make_loop_older 1; make_loop_older 2; make_loop_older 3
      fi
      loop_series "$round" "$series"
    done
  done
fi

# 4. The phases, inside one process each; the same rotation of the order.
phase_case() {
  local name=$1 line
  local target_w write_w
  target_w=$(winpath "$work/phase-target")
  write_w=$(winpath "$work/phase-write")
  case $name in
    decode) line=$(wine "$reader_w" "$block_w" | sed 's/.* in \([0-9.]*\) s:.*/decode: - - - - \1 s, /') ;;
    unpack_cold) rm -rf "$work/phase-target"; sync; line=$(wine "$phases_w" unpack "$block_w" "$target_w"); sync ;;
    unpack_warm) line=$(wine "$phases_w" unpack "$block_w" "$target_w") ;;
    unpack_cold_in_reader) rm -rf "$work/phase-target"; sync
                           line=$(wine "$phases_w" unpack-in-reader "$block_w" "$target_w"); sync ;;
    unpack_warm_in_reader) line=$(wine "$phases_w" unpack-in-reader "$block_w" "$target_w") ;;
    crc) line=$(wine "$phases_w" crc "$target_w") ;;
    crc_read_zlib | crc_read_libdeflate) line=$(wine "$phases_w" crc-read "$target_w" 256 "${name#crc_read_}") ;;
    crc_memory_zlib | crc_memory_libdeflate) line=$(wine "$phases_w" crc-memory "$target_w" "${name#crc_memory_}") ;;
    write_32 | write_1024)
      rm -rf "$work/phase-write"; sync
      line=$(wine "$phases_w" write "$(winpath "$work/app")" "$write_w" "${name#write_}"); sync ;;
  esac 2>>"$wine_log"
  # "PHASE: N files, B bytes, S s, R MB/s" (the reader's line made to look alike)
  line=$(tr -d '\r' <<<"$line")
  [[ $line == *" s, "* ]] || { say "phase $name failed: '$line' (Wine's output: $wine_log)"; exit 1; }
  awk '{print $6}' <<<"$line"
}
if wants phases; then
  phase_cases=(decode unpack_cold unpack_warm unpack_cold_in_reader unpack_warm_in_reader crc crc_read_zlib
               crc_read_libdeflate crc_memory_zlib crc_memory_libdeflate write_32 write_1024)
  say "phases: $rounds rounds of ${#phase_cases[@]} phases"
  phase_case unpack_cold >/dev/null  # the warm unpack and the checks need an unpacked target
  for ((round = 0; round <= rounds; ++round)); do
    n=${#phase_cases[@]}
    for ((i = 0; i < n; ++i)); do
      name=${phase_cases[(i + round) % n]}
      seconds=$(phase_case "$name")
      ((round == 0)) || echo "$round $name $seconds" >>"$results/phases.txt"
    done
  done
fi

# 5. The launcher's own code: its exe less the attached data, for the tiny application's
#    launcher (a 0.2 MB block) and the reference application's.
if wants size; then
  fact "tiny exe bytes" "$(stat -c %s "$work/tiny.exe")"
  fact "tiny block bytes" "$(stat -c %s "$work/tiny.bin")"
  fact "reference exe bytes" "$(stat -c %s "$work/launcher.exe")"
  fact "tiny sections" "$(python3 "$helpers" sections "$work/tiny.exe")"
fi

# 6. Packing, on the host: each packer once a round, the order turned each round. The
#    tool packs the application's files; zstd packs the record stream that the tool's frame
#    holds, so all three compress the same bytes.
if wants pack; then
  mkdir -p "$work/pack"
  packers=(paxolt paxolt_build paxolt_write zstd_t2 zstd_long)
  say "pack: $pack_rounds rounds of ${#packers[@]} packers (minutes each)"
  for ((round = 1; round <= pack_rounds; ++round)); do
    for ((i = 0; i < ${#packers[@]}; ++i)); do
      name=${packers[(i + round) % ${#packers[@]}]}
      case $name in
        paxolt) command=("$paxolt" pack "$work/app" --main probe.exe -o "$work/pack/block.bin") ;;
        paxolt_build) command=("$paxolt" build "$work/app" --main probe.exe -o "$work/pack/launcher.exe"
                               "${identity[@]}") ;;
        paxolt_write) command=("$paxolt" build --attached-data "$block" -o "$work/pack/written.exe"
                               "${identity[@]}") ;;
        zstd_t2) command=(zstd -19 -T2 -q -f "$work/stream.bin" -o "$work/pack/t2.zst") ;;
        zstd_long) command=(zstd -19 --long=27 -q -f "$work/stream.bin" -o "$work/pack/long.zst") ;;
      esac
      /usr/bin/time -f '%e %M' -o "$work/pack/time.txt" "${command[@]}" 2>"$work/pack/stderr.txt" ||
        { cat "$work/pack/stderr.txt" >&2; exit 1; }
      case $name in
        paxolt) python3 "$helpers" frame "$work/pack/block.bin" "$work/pack/frame.zst"
                output=$work/pack/frame.zst ;;
        paxolt_build) output=$work/pack/launcher.exe ;;
        paxolt_write) output=$work/pack/written.exe ;;
        zstd_t2) output=$work/pack/t2.zst ;;
        zstd_long) output=$work/pack/long.zst ;;
      esac
      echo "$round $name $(cat "$work/pack/time.txt") $(stat -c %s "$output")" >>"$results/pack.txt"
    done
  done
  cmp -s "$work/pack/block.bin" "$block" || say "pack: the tool gave another block than the one measured above"
  if cmp -s "$work/pack/frame.zst" "$work/pack/t2.zst"; then
    fact "same t2" "yes"
  else
    fact "same t2" "no"
  fi
  if [[ $have_zstd_exe == yes ]]; then
    # What the long window costs the decoding side: zstd.exe -t on each frame under Wine.
    decode_facts=
    for name in t2 long; do
      frame_name_w=$(winpath "$work/pack/$name.zst")
      times=()
      for ((round = 1; round <= 5; ++round)); do
        line=$(timed "$zstd_w" -t -q --long=27 "$frame_name_w")
        times+=("${line%% *}")
      done
      read -r _ _ private _ <<<"$(timed --memory "$zstd_w" -t -q --long=27 "$frame_name_w")"
      median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
      label=$([[ $name == t2 ]] && echo "-19 -T2" || echo "-19 --long=27")
      decode_facts+="${decode_facts:+; }$label frame $median s, peak private $((private / 1048576)) MiB"
    done
    fact "decode long" "median of 5: $decode_facts"
  fi
fi

fact "load at end" "$(cut -d ' ' -f 1-3 /proc/loadavg) (1, 5, 15 minutes)"
python3 "$helpers" report "$results" | tee "$results/report.md"
say "raw figures in $results"
