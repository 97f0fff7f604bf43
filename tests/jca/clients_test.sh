#!/usr/bin/env bash
# clients_test.sh SOURCE_DIR BUILD_DIR WORK_DIR: keytool, jarsigner and openssl
# use the keys of a fresh software token through the Mirol provider and the
# mirol command.
set -uo pipefail
src=$1
build=$2
work_parent=$3
mirol="$build/bin/mirol"
jar="$build/lib/mirol.jar"

mkdir -p "$work_parent"
work=$(mktemp -d "$work_parent/clients.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
export MIROL_SOFTKEY_DIR="$work/token"
export LD_LIBRARY_PATH="$build/lib"
unset MIROL_SOFTKEY_FAULTS MIROL_SOFTKEY_TRACE MIROL_DRIVER_PATH
export MIROL_PIN=27182818
bash "$src/tests/support/make_token.sh" "$work/token" "$build/bin/mirol-softkey" "$MIROL_PIN" >/dev/null

failures=0
check() { # check DESCRIPTION EXIT-CODE-OF-THE-CONDITION
  if [[ $2 -ne 0 ]]; then
    echo "FAIL: $1"
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}
# expect RC DESCRIPTION COMMAND...: runs, keeps output in $out, checks the exit code.
expect() {
  local want=$1 what=$2
  shift 2
  out=$("$@" 2>&1)
  local rc=$?
  [[ $rc -eq $want ]]
  check "$what (exit $rc, want $want)" $?
  [[ $rc -eq $want ]] || printf '%s\n' "$out" | sed 's/^/    | /'
}
has() { # has TEXT: the last output contains TEXT
  grep -qF -- "$1" <<<"$out"
  check "  output has '$1'" $?
}

# --- keytool: both ways of naming the provider, every entry with its certificate.
jvm=(-J-Djava.library.path="$build/lib")
skf=(-storetype SKF -keystore NONE -storepass:env MIROL_PIN)
expect 0 "keytool -list -v, provider by name from the class path" \
  keytool -list -v "${skf[@]}" -addprovider Mirol -J-cp -J"$jar" "${jvm[@]}"
[[ $(grep -c '^Alias name: ' <<<"$out") -eq 4 ]]
check "  four entries" $?
[[ $(grep -c '^Certificate\[1\]:' <<<"$out") -eq 4 ]]
check "  each with its certificate" $?
for who in "sm2 sign" "sm2 enc" "rsa sign" "rsa enc"; do
  has "Owner: CN=mirol-softkey $who, O=mirol"
done
has "Signature algorithm name: SM3withSM2"
has "Subject Public Key Algorithm: 256-bit EC key"
expect 0 "keytool -list, provider class from -providerpath" \
  keytool -list "${skf[@]}" -providerclass com.qov.mirol.provider.MirolProvider \
  -providerpath "$jar" "${jvm[@]}"
has "Your keystore contains 4 entries"
rsa_alias=$(grep -o '^[^,]*/rsa/sign' <<<"$out")
expect 0 "keytool -list, provider installed by security.provider.13=Mirol" \
  keytool -list "${skf[@]}" -J-Djava.security.properties="$src/java/resources/mirol.security" \
  -J-cp -J"$jar" "${jvm[@]}"
has "Keystore provider: Mirol"
[[ -n $rsa_alias ]]
check "  alias of the RSA signing pair: $rsa_alias" $?
expect 1 "keytool cannot delete from the read-only store" \
  keytool -delete -alias "$rsa_alias" "${skf[@]}" -addprovider Mirol -J-cp -J"$jar" "${jvm[@]}"
has "read-only"

# --- jarsigner: sign with the RSA signing key on the token. The certificate is
# self-signed, so -strict fails (exit 4) until the verifier trusts it; with a
# trust store holding it, the jar verifies strictly and a tampered jar fails.
mkdir "$work/app"
printf 'hello\n' >"$work/app/hello.txt"
(cd "$work/app" && jar cf "$work/app.jar" hello.txt)
expect 0 "jarsigner signs through the provider" \
  jarsigner "${skf[@]}" -addprovider Mirol -J-cp -J"$jar" "${jvm[@]}" \
  -signedjar "$work/signed.jar" "$work/app.jar" "$rsa_alias"
has "jar signed."
expect 4 "jarsigner -verify -strict: an untrusted self-signed signer fails" \
  jarsigner -verify -strict "$work/signed.jar"
has "certificate chain is invalid"
expect 0 "keytool exports the signer's certificate" \
  keytool -exportcert -rfc -alias "$rsa_alias" -file "$work/signer.pem" "${skf[@]}" \
  -addprovider Mirol -J-cp -J"$jar" "${jvm[@]}"
expect 0 "a trust store with that certificate" \
  keytool -importcert -noprompt -alias signer -file "$work/signer.pem" \
  -keystore "$work/trust.p12" -storetype PKCS12 -storepass trustpass
expect 0 "jarsigner -verify -strict with the trust store" \
  jarsigner -verify -strict -keystore "$work/trust.p12" -storepass trustpass "$work/signed.jar"
has "jar verified."
mkdir "$work/tamper"
(cd "$work/tamper" && unzip -q "$work/signed.jar" && printf 'HELLO\n' >hello.txt \
  && zip -q -r "$work/tampered.jar" .)
expect 1 "jarsigner -verify -strict refuses a tampered jar" \
  jarsigner -verify -strict -keystore "$work/trust.p12" -storepass trustpass "$work/tampered.jar"
has "digest error for hello.txt"

# --- openssl reads what the mirol command writes, and the reverse.
sm2=mirol-softkey-0:MIROL_APP:sm2
rsa=mirol-softkey-0:MIROL_APP:rsa
printf 'Pay 100 yuan to Alice.\n' >"$work/msg"
"$mirol" cert "$sm2" --pem -o "$work/sm2-sign.pem" >/dev/null
"$mirol" cert "$sm2" --enc --pem -o "$work/sm2-enc.pem" >/dev/null
openssl x509 -in "$work/sm2-sign.pem" -pubkey -noout >"$work/sm2-sign.pub"
openssl x509 -in "$work/sm2-enc.pem" -pubkey -noout >"$work/sm2-enc.pub"
sm2verify=(openssl pkeyutl -verify -pubin -inkey "$work/sm2-sign.pub" -rawin -digest sm3
  -pkeyopt distid:1234567812345678 -in "$work/msg")
expect 0 "mirol sign (SM2, DER by default)" "$mirol" sign "$sm2" --in "$work/msg" -o "$work/msg.sig"
expect 0 "openssl pkeyutl -verify accepts it" "${sm2verify[@]}" -sigfile "$work/msg.sig"
has "Signature Verified Successfully"
printf 'Pay 900 yuan to Alice.\n' >"$work/msg"
expect 1 "and refuses it over other data" "${sm2verify[@]}" -sigfile "$work/msg.sig"
printf 'Pay 100 yuan to Alice.\n' >"$work/msg"
expect 0 "mirol encrypt (SM2, DER by default)" "$mirol" encrypt "$sm2" --in "$work/msg" -o "$work/msg.enc"
expect 0 "openssl parses it as SEQUENCE { x, y, C3, C2 }" \
  openssl asn1parse -inform DER -in "$work/msg.enc"
[[ $(grep -c 'prim: INTEGER' <<<"$out") -eq 2 && $(grep -c 'prim: OCTET STRING' <<<"$out") -eq 2 ]]
check "  two INTEGERs and two OCTET STRINGs" $?
expect 0 "openssl pkeyutl -encrypt with the SM2 certificate's key" \
  openssl pkeyutl -encrypt -pubin -inkey "$work/sm2-enc.pub" -in "$work/msg" -out "$work/msg.ossl"
expect 0 "mirol decrypt reads openssl's ciphertext" \
  "$mirol" decrypt "$sm2" --in "$work/msg.ossl" -o "$work/msg.back"
cmp -s "$work/msg" "$work/msg.back"
check "  to the original" $?

# --- mirol csr: PKCS#10 that openssl verifies (SM2 with the default signer id).
expect 0 "mirol csr, SM2" "$mirol" csr "$sm2" --subject "CN=Alice,O=Example" -o "$work/sm2.csr"
expect 0 "openssl req -verify, SM2" \
  openssl req -in "$work/sm2.csr" -verify -noout -subject -vfyopt distid:1234567812345678
has "verify OK"
has "CN = Alice, O = Example"
# (openssl req exits 0 either way; its words tell)
expect 0 "with another signer id it does not verify" \
  openssl req -in "$work/sm2.csr" -verify -noout -vfyopt distid:someone-else
has "verify failure"
expect 0 "mirol csr, RSA" "$mirol" csr "$rsa" --subject "CN=Bob,O=Example" -o "$work/rsa.csr"
expect 0 "openssl req -verify, RSA" openssl req -in "$work/rsa.csr" -verify -noout
has "verify OK"

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
