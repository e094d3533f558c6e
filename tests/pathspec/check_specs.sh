#!/bin/sh
# `paxolt build` with path specs that could never expand: each is refused with one line on
# standard error, status 1, and no output file. Specs that the launcher can expand, odd as
# some look, are still written.
# Usage: check_specs.sh PACKER LAUNCHER_DIR BLOCK
set -u
packer=$1 kit=$2 block=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
keys="TEMP, PROGRAM, PROGRAM_BASE, PROGRAM_DIR, PID, HOME, CACHE_DIR, COMPANY, PRODUCT, VERSION, FILE_VERSION, PRODUCT_VERSION, RANDOM, TIME_US, TIME, BUILD"

# check NAME SPEC STATUS STDERR: a build with SPEC ends with STATUS and exactly STDERR.
check() {
  name=$1 spec=$2 status=$3 expected=$4
  rm -f "$work/out.exe"
  "$packer" build --launcher-dir "$kit" --attached-data "$block" --path-spec "$spec" -o "$work/out.exe" \
    --company Acme --product App --version 1.0.0.0 >"$work/stdout" 2>"$work/all-stderr"
  got=$?
  # The block is no attached data at all, which the tool warns about and writes anyway.
  grep -v '^paxolt: warning: ' "$work/all-stderr" >"$work/stderr"
  if [ "$got" -ne "$status" ]; then
    echo "FAIL [$name]: status $got, expected $status"; failed=1
  fi
  if [ -n "$expected" ]; then
    printf '%s\n' "$expected" >"$work/expected"
  else
    : >"$work/expected"
  fi
  if ! cmp -s "$work/stderr" "$work/expected"; then
    echo "FAIL [$name]: standard error differs:"; cat "$work/stderr"; failed=1
  fi
  if [ "$status" -ne 0 ] && [ -s "$work/stdout" ]; then
    echo "FAIL [$name]: wrote to standard output"; failed=1
  fi
  if [ "$status" -ne 0 ] && [ -e "$work/out.exe" -o -e "$work/out.exe.partial" ]; then
    echo "FAIL [$name]: left an output file"; failed=1
  fi
  if [ "$status" -eq 0 ] && [ ! -s "$work/out.exe" ]; then
    echo "FAIL [$name]: no launcher written"; failed=1
  fi
}

# Refused: name | spec | the reason after "paxolt: invalid path spec '<spec>': " (KEYS: the key list)
while IFS='|' read -r name spec reason; do
  [ -z "$name" ] && continue
  reason=$(printf '%s' "$reason" | sed "s/KEYS/$keys/")
  check "$name" "$spec" 1 "paxolt: invalid path spec '$spec': $reason"
done <<'CASES'
unknown key|{NOPE}\app|unknown key {NOPE}; the keys are KEYS
unknown key after a good one|{CACHE_DIR}\{PRODCUT}|unknown key {PRODCUT}; the keys are KEYS
name with a blank|{HOME }|unknown key {HOME }; the keys are KEYS
non-ASCII look-alike|{PROGRAM_BAſE}|unknown key {PROGRAM_BAſE}; the keys are KEYS
empty key|x\{}\y|empty key {}
a key inside a key|{HOME{}|the key at character 1 is not closed
a key never closed|{PROGRAM_DIR|the key at character 1 is not closed
a brace alone|{|the key at character 1 is not closed
a typo that leaves a key open|{CACHE_DIR\App\x|the key at character 1 is not closed
blanks only|   |folder name '   ' has a folder or file name that ends in a dot or space, which Windows would drop
reserved character|{CACHE_DIR}\Acme?\x|folder name 'Acme?' holds the character '?', which Windows does not allow in file names
colon after the drive|C:\a:b|folder name 'a:b' holds the character ':', which Windows does not allow in file names
device name|{TEMP}/con.d|folder name 'con.d' uses a name that Windows reserves for a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, COM¹-³, LPT¹-³)
device name with a superscript digit|{TEMP}\Lpt³.log|folder name 'Lpt³.log' uses a name that Windows reserves for a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, COM¹-³, LPT¹-³)
long-path form with a bad name|\\?\C:\a*b|folder name 'a*b' holds the character '*', which Windows does not allow in file names
long-path form with '..'|\\?\C:\a\..\{PRODUCT}|it has a '..' folder name, which Windows does not resolve in the \\?\ form
long-path form with '.'|\\?\{CACHE_DIR}\.\x|it has a '.' folder name, which Windows does not resolve in the \\?\ form
long-path form with a doubled separator|\\?\C:\a\\b|it has an empty folder name (two separators in a row), which Windows keeps as written in the \\?\ form
long-path form with an empty first name|\\?\\{PRODUCT}|it has an empty folder name (two separators in a row), which Windows keeps as written in the \\?\ form
long-path form with '..' after the drive|\\?\C:..\x|it has a '..' folder name, which Windows does not resolve in the \\?\ form
long-path form with '/'|\\?\C:\a/b|folder name 'a/b' holds the character '/', which Windows does not allow in file names
trailing dot after a key|{CACHE_DIR}\{PRODUCT}.|folder name '{PRODUCT}.' has a folder or file name that ends in a dot or space, which Windows would drop
stray closing brace first|}x|the '}' at character 1 closes no key
stray closing brace after a key|{HOME}}|the '}' at character 7 closes no key
stray brace counted in characters|ü\}|the '}' at character 3 closes no key
CASES
long_name=$(printf '%01024d' 0 | tr 0 x)
check "key name over 1023 units" "{$long_name}" 1 \
  "paxolt: invalid path spec '{$long_name}': a key name longer than 1023 units, which no key has"
literal=$(printf '%04096d' 0 | tr 0 a)
check "literal text over 4095 units" "$literal" 1 \
  "paxolt: invalid path spec '$literal': its literal text alone is 4096 UTF-16 units, more than the 4095 that a path holds"
check "text that is not UTF-8" "$(printf 'a\377b')" 1 "paxolt: invalid path spec: it is not valid UTF-8"
check "empty" "" 1 "paxolt: invalid path spec: it is empty"

# Accepted: relative specs with ".", ".." and "/", drives, shares, keys in any letter case.
check "default spec" "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}-{BUILD}" 0 ""
check "without the build" "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}" 0 ""
check "the build key in any letter case" "{TEMP}\\x-{build}" 0 ""
check "relative, up and down" "../{product}/./x" 0 ""
check "drive and share" "C:rel\\{Temp}" 0 ""
check "share" "\\\\server\\share\\{PRODUCT}" 0 ""
check "long-path form of a drive's root" "\\\\?\\C:\\" 0 ""
check "long-path form ending in separators, which the launcher drops" "\\\\?\\C:\\a\\\\" 0 ""
check "long-path form of a share's root" "\\\\?\\UNC\\server\\share\\" 0 ""
check "long-path form below a key" "\\\\?\\{CACHE_DIR}\\{PRODUCT}" 0 ""
check "another superscript is no device digit" "C:\\COM⁴" 0 ""
check "longest literal text" "$(printf '%04095d' 0 | tr 0 a)" 0 ""

[ $failed -eq 0 ] && echo "path spec checks passed"
exit $failed
