#!/usr/bin/env bash
# cli_test.sh SOURCE_DIR BUILD_DIR WORK_DIR: runs the demo's tour against a
# fresh software token, then checks the exit codes and messages of the mirol
# command on the paths the tour does not take.
set -uo pipefail
src=$1
build=$2
work_parent=$3
mirol="$build/bin/mirol"
softkey="$build/bin/mirol-softkey"

mkdir -p "$work_parent"
work=$(mktemp -d "$work_parent/cli.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
export MIROL_SOFTKEY_DIR="$work/token"
export MIROL_SOFTKEY_PBKDF2_ITER=1000 # a fast PIN hash for test tokens
unset MIROL_SOFTKEY_FAULTS MIROL_SOFTKEY_TRACE MIROL_DRIVER_PATH MIROL_PIN
pin=24681357
so_pin=13572468

failures=0
check() { # check DESCRIPTION CONDITION-EXIT-CODE
  if [[ $2 -ne 0 ]]; then
    echo "FAIL: $1"
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}
# run EXPECTED-RC COMMAND...: runs, keeps stdout+stderr in $out, checks the code.
run() {
  local expected=$1
  shift
  out=$("$@" 2>&1 </dev/null)
  local rc=$?
  [[ $rc -eq $expected ]]
  check "exit code $expected (got $rc): ${*#"$mirol"}" $?
  [[ $rc -eq $expected ]] || printf '%s\n' "$out" | sed 's/^/    | /'
}
has() { # has TEXT: the last output contains TEXT
  grep -qF -- "$1" <<<"$out"
  check "output has '$1'" $?
}

# The tour, on a token of its own.
out=$(MIROL_DEMO_NO_BUILD=1 MIROL_BUILD_DIR="$build" MIROL_DEMO_TOKEN="$work/token" \
  MIROL_DEMO_PIN=$pin MIROL_DEMO_SO_PIN=$so_pin "$src/scripts/demo" 2>&1)
rc=$?
printf '%s\n' "$out" | sed 's/^/    | /'
check "the demo's tour succeeds" $rc
for line in "Creating a software token" "PIN accepted for" "Signature OK:" \
  "Signature does NOT verify:" "Decrypted " "Demo passed:"; do
  has "$line"
done

sm2=$("$mirol" list | awk '$3 == "SM2" { print $1; exit }')
rsa=$("$mirol" list | awk '$3 == "RSA" { print $1; exit }')
printf 'abc' >"$work/abc"
printf '%s\n' "$pin" >"$work/pin"
printf 'wrong-pin\n' >"$work/wrong-pin"

# Listing and naming.
run 0 "$mirol" list
has "SIGNING CERTIFICATE"
full=$("$mirol" list | awk -v i="$sm2" '$1 == i { print $2 }')
run 0 "$mirol" info "$full"
has "Type:                    SM2"
run 3 "$mirol" info 99
has "no container #99"
run 3 "$mirol" info no:such:container
has "no container named 'no:such:container'"

# Known answer on the key; the RSA signature is a standard SHA256withRSA one.
run 0 "$mirol" digest --alg sm3 --in "$work/abc"
has "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"
run 0 "$mirol" sign "$rsa" --in "$work/abc" -o "$work/abc.rsa.sig" --pin-file "$work/pin"
run 0 "$mirol" cert "$rsa" --pem -o "$work/rsa.pem"
openssl x509 -in "$work/rsa.pem" -pubkey -noout >"$work/rsa.pub"
openssl dgst -sha256 -verify "$work/rsa.pub" -signature "$work/abc.rsa.sig" "$work/abc" >/dev/null
check "openssl verifies the RSA signature" $?
run 0 "$mirol" cert "$sm2"
has "Signature:  SM3withSM2"
has "-----END CERTIFICATE-----"
"$mirol" cert "$rsa" --enc --pem | openssl x509 -noout
check "openssl reads the PEM on standard output" $?
run 0 "$mirol" cert "$sm2" -o "$work/sm2.der"
openssl x509 -inform DER -in "$work/sm2.der" -noout
check "the SM2 certificate is DER that openssl reads" $?

# SM2 signer id: a signature made with one id verifies only with that id.
run 0 "$mirol" sign "$sm2" --in "$work/abc" -o "$work/abc.sm2.sig" --id alice@example.com --pin-file "$work/pin"
run 0 "$mirol" verify "$sm2" --in "$work/abc" --sig "$work/abc.sm2.sig" --id alice@example.com
run 1 "$mirol" verify "$sm2" --in "$work/abc" --sig "$work/abc.sm2.sig"
has "Signature does NOT verify"
head -c 63 "$work/abc.sm2.sig" >"$work/short.sig"
run 1 "$mirol" verify "$sm2" --in "$work/abc" --sig "$work/short.sig" --id alice@example.com
has "an SM2 signature has 64 bytes"

# Usage errors: exit code 2.
run 2 "$mirol"
run 2 "$mirol" frobnicate
run 2 "$mirol" sign "$sm2" --in "$work/abc"
run 2 "$mirol" digest --alg md5 --in "$work/abc"
run 2 "$mirol" sign "$rsa" --in "$work/abc" -o "$work/x.sig" --id bob --pin-file "$work/pin"
has "--id applies to SM2 containers only"
run 2 "$mirol" sign "$sm2" --in "$work/abc" -o "$work/x.sig"
has "A PIN is needed"

# Other failures: exit code 3, message on standard error.
run 3 "$mirol" sign "$sm2" --in "$work/no-such-file" -o "$work/x.sig" --pin-file "$work/pin"
has "no such file"
before=$("$mirol" pin-status "$sm2" | grep -o '[0-9]* PIN attempts' | cut -d' ' -f1)
run 3 "$mirol" verify-pin "$sm2" --pin-file "$work/wrong-pin"
has "wrong PIN for"
has "($((before - 1)) attempts left)"
run 0 env MIROL_PIN=$pin "$mirol" verify-pin "$sm2"
has "($before attempts left)"
dd if=/dev/zero of="$work/big" bs=1 count=300 2>/dev/null
run 3 "$mirol" encrypt "$rsa" --in "$work/big" -o "$work/big.enc"
has "encrypts at most 245"

# Encryption with the signing key pair round-trips too.
run 0 "$mirol" encrypt "$sm2" --signing-key --in "$work/abc" -o "$work/abc.enc"
run 0 "$mirol" decrypt "$sm2" --signing-key --in "$work/abc.enc" -o "$work/abc.out" --pin-file "$work/pin"
cmp -s "$work/abc" "$work/abc.out"
check "SM2 signing-key round trip" $?

# The lock is taken and given back.
run 0 "$mirol" lock "$sm2" --timeout 1000
has "Released the key of"

# Help on every command.
for cmd in list info cert digest sign verify encrypt decrypt pin-status verify-pin lock unlock; do
  run 0 "$mirol" "$cmd" --help
  has "Usage: mirol $cmd"
done

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
