#!/bin/sh
# Signs a launcher with a throwaway self-signed certificate: the signature verifies, and
# the signed launcher still unpacks and runs its application under Wine.
# Usage: signing.sh WINE_RUN LAUNCHER WORK_DIR
set -eu
wine_run=$1 launcher=$2 work=$3
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=Paxolt reliability test" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
osslsigncode sign -certs cert.pem -key key.pem -n "Paxolt reliability test" -h sha256 \
  -in "$launcher" -out signed.exe >/dev/null
# The certificate is its own root, so it is the only authority verify needs.
osslsigncode verify -CAfile cert.pem -in signed.exe >verify.txt 2>&1 || { cat verify.txt; fail "the signature does not verify"; }
grep -q '^Signature verification: ok' verify.txt || { cat verify.txt; fail "no verified signature"; }
if osslsigncode verify -CAfile cert.pem -in "$launcher" >/dev/null 2>&1; then
  fail "the unsigned launcher verifies too, so the check proves nothing"
fi

# Wine starts the launcher in this folder, Z:\ followed by its Unix path; the launcher
# unpacks to app below it.
status=0
"$wine_run" signed.exe >out.txt 2>err.txt || status=$?
expected="verified 6 files in Z:$(printf '%s' "$work/app" | tr / '\\')"
[ "$status" = 0 ] || fail "the signed launcher exited with $status"
[ "$(cat out.txt)" = "$expected" ] || fail "stdout was '$(cat out.txt)', expected '$expected'"
[ ! -s err.txt ] || fail "stderr was '$(cat err.txt)'"
echo "signed launcher verifies and runs"
