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
run 8 "$mirol" info 99
has "no container #99"
run 8 "$mirol" info no:such:container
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
has "not an SM2 signature: neither DER"
has "nor 64 bytes r||s (this has 63 bytes)"
# Both signature forms verify; the raw one is r||s.
run 0 "$mirol" sign "$sm2" --raw --in "$work/abc" -o "$work/abc.raw.sig" --pin-file "$work/pin"
[[ $(wc -c <"$work/abc.raw.sig") -eq 64 ]]
check "--raw writes 64 bytes r||s" $?
run 0 "$mirol" verify "$sm2" --in "$work/abc" --sig "$work/abc.raw.sig"
run 0 "$mirol" verify "$sm2" --in "$work/abc" --sig "$work/abc.sm2.sig" --id alice@example.com

# Usage errors: exit code 2.
run 2 "$mirol"
run 2 "$mirol" frobnicate
run 2 "$mirol" sign "$sm2" --in "$work/abc"
run 2 "$mirol" digest --alg md5 --in "$work/abc"
run 2 "$mirol" sign "$rsa" --in "$work/abc" -o "$work/x.sig" --id bob --pin-file "$work/pin"
has "--id applies to SM2 containers only"
run 2 "$mirol" encrypt "$rsa" --raw --in "$work/abc" -o "$work/x.enc"
has "--raw applies to SM2 containers only"
run 2 "$mirol" csr "$sm2" --subject "not a name" --pin-file "$work/pin"
has "is no distinguished name"
run 2 "$mirol" sign "$sm2" --in "$work/abc" -o "$work/x.sig"
has "A PIN is needed"

# Other failures: exit code 3, message on standard error.
run 3 "$mirol" sign "$sm2" --in "$work/no-such-file" -o "$work/x.sig" --pin-file "$work/pin"
has "no such file"
before=$("$mirol" pin-status "$sm2" | grep -o '[0-9]* PIN attempts' | cut -d' ' -f1)
run 4 "$mirol" verify-pin "$sm2" --pin-file "$work/wrong-pin"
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
run 0 "$mirol" encrypt "$sm2" --raw --in "$work/abc" -o "$work/abc.rawenc"
[[ $(head -c 1 "$work/abc.rawenc" | od -An -tx1 | tr -d ' ') == 04 ]]
check "--raw ciphertext starts with 04" $?
run 0 "$mirol" decrypt "$sm2" --in "$work/abc.rawenc" -o "$work/abc.out2" --pin-file "$work/pin"
cmp -s "$work/abc" "$work/abc.out2"
check "raw SM2 ciphertext round trip" $?
head -c 120 /dev/zero >"$work/zeros"
run 3 "$mirol" decrypt "$sm2" --in "$work/zeros" -o "$work/x.out" --pin-file "$work/pin"
has "not an SM2 ciphertext: neither GM/T 0009 DER"

# The lock is taken and given back.
run 0 "$mirol" lock "$sm2" --timeout 1000
has "Released the key of"
run 0 "$mirol" unlock "$sm2"
has "is not locked"

# Held by another process: only other lockers wait, and unlock says the key stays locked.
"$mirol" lock "$sm2" --seconds 8 >"$work/lock.out" 2>&1 </dev/null &
holder=$!
for _ in $(seq 100); do grep -q "Locked the key" "$work/lock.out" && break; sleep 0.1; done
run 3 "$mirol" unlock "$sm2"
has "another program still holds its lock"
run 3 "$mirol" lock "$sm2" --timeout 200 --seconds 0
has "TIMEOUTERR"
run 0 "$mirol" sign "$rsa" --in "$work/abc" -o "$work/locked.sig" --pin-file "$work/pin"
run 0 "$mirol" lock --help
has "keeps out only other lockers"
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null

# Files named in failures.
run 3 "$mirol" sign "$sm2" --in "$work" -o "$work/x.sig" --pin-file "$work/pin"
has "$work: Is a directory"

# SM2 encryption: 1 MiB at most, refused before the key is asked.
head -c 1048576 /dev/zero >"$work/mib"
run 0 "$mirol" encrypt "$sm2" --in "$work/mib" -o "$work/mib.enc"
head -c 1048577 /dev/zero >"$work/mib1"
run 3 "$mirol" encrypt "$sm2" --in "$work/mib1" -o "$work/mib1.enc"
has "$work/mib1: SM2 encrypts at most 1048576 bytes (1 MiB) in one call, not 1048577"

# A PIN source that yields no PIN is a usage error and costs no try.
: >"$work/empty-pin"
before=$("$mirol" pin-status "$sm2" | grep -o '[0-9]* PIN attempts' | cut -d' ' -f1)
run 2 env MIROL_PIN= "$mirol" verify-pin "$sm2"
has "MIROL_PIN is set but empty"
run 2 "$mirol" verify-pin "$sm2" --pin-file "$work/empty-pin"
has "--pin-file $work/empty-pin holds no PIN"
run 2 "$mirol" sign "$sm2" --in "$work/abc" -o "$work/x.sig" --pin-file "$work"
has "--pin-file $work is a directory"
run 2 "$mirol" verify-pin "$sm2" --pin-file "$work/no-such-pin"
has "--pin-file $work/no-such-pin cannot be read"
run 0 "$mirol" pin-status "$sm2"
has "$before PIN attempts left"

# Help on every command.
for cmd in list info cert digest sign verify encrypt decrypt pin-status verify-pin lock unlock csr watch; do
  run 0 "$mirol" "$cmd" --help
  has "Usage: mirol $cmd"
done

# Keys coming and going: `mirol watch` prints the tool's unplug and plug, from
# the driver's events, and by polling when the driver answers that it has none.
# awaits FILE TEXT: waits (up to 30 s, only so that a broken build cannot hang) for TEXT in FILE.
awaits() {
  for _ in $(seq 600); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
for source in driver polling; do
  faults=""
  [[ $source == polling ]] && faults=SKF_WaitForDevEvent=0x0A000003
  MIROL_SOFTKEY_FAULTS=$faults timeout 60 "$mirol" watch --count 2 \
    >"$work/watch.out" 2>"$work/watch.err" </dev/null &
  watcher=$!
  awaits "$work/watch.err" "watching"
  check "mirol watch starts ($source)" $?
  "$softkey" unplug >/dev/null
  awaits "$work/watch.out" "removed" # polling would miss an unplug and plug in one interval
  "$softkey" plug >/dev/null
  wait "$watcher"
  check "mirol watch --count 2 ends by itself ($source)" $?
  out=$(cat "$work/watch.out")
  printf '%s\n' "$out" | sed 's/^/    | /'
  has " removed mirol-softkey-0 $source"
  has " inserted mirol-softkey-0 $source"
  [[ $(wc -l <"$work/watch.out") -eq 2 ]]
  check "one line per event ($source)" $?
done
run 2 "$mirol" watch --count 0

# Exit codes of the typed failures; the PIN cases spend the token's tries, so they come last.
run 7 env MIROL_SOFTKEY_FAULTS=SKF_ECCSignData=0x0A000023 \
  "$mirol" sign "$sm2" --in "$work/abc" -o "$work/x.sig" --pin-file "$work/pin"
has "DEVICE_REMOVED (the key was removed"
left=$("$mirol" pin-status "$sm2" | grep -o '[0-9]* PIN attempts' | cut -d' ' -f1)
while [[ $left -gt 3 ]]; do
  run 4 "$mirol" verify-pin "$sm2" --pin-file "$work/wrong-pin"
  left=$((left - 1))
done
run 6 "$mirol" verify-pin "$sm2" --pin-file "$work/pin"
has "VerifyUserPINSafety remainRetryTimes:3"
for _ in 1 2 3; do # another program spends the last tries
  MIROL_SOFTKEY_PIN=wrong-pin MIROL_SOFTKEY_NEW_PIN=11111111 "$softkey" change-pin >/dev/null 2>&1
done
run 5 "$mirol" sign "$rsa" --in "$work/abc" -o "$work/x.sig" --pin-file "$work/pin"
has "the PIN is locked"

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
