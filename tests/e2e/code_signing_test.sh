#!/usr/bin/env bash
# code_signing_test.sh BUILD_DIR
# The release flow's signing step (scripts/sign-windows) with a throwaway self-signed certificate
# made here: the signed updater verifies against that certificate and no other, a changed byte
# breaks the signature, a wrong password leaves the file as it was, and a signed program still
# runs under Wine (the session of scripts/wine-session: DISPLAY and the Wine prefix).
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$build/bin
work=$(mktemp -d)
updater=
trap 'if [ -n "$updater" ]; then kill "$updater" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$work"

# The password has a space and a quote: it must reach osslsigncode intact through the environment.
export ZURA_SIGN_PASSWORD='throwaway pass"word'
export ZURA_SIGN_PKCS12=$work/signing.p12
unset ZURA_SIGN_TIMESTAMP_URL
make_certificate() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 2 -subj "/CN=$1" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
}
make_certificate "ZuRa test code signing"
make_certificate "Someone else"
openssl pkcs12 -export -inkey "ZuRa test code signing.key" -in "ZuRa test code signing.pem" -out signing.p12 \
  -passout env:ZURA_SIGN_PASSWORD

# Under its own name: the updater's boxes take their caption from it.
cp "$bin/ZuRa.Updater.exe" updater.exe
mkdir signed
cp "$bin/ZuRa.Updater.test-steps.exe" test-steps.exe
osslsigncode verify -CAfile "ZuRa test code signing.pem" -in updater.exe >/dev/null 2>&1 &&
  fail "an unsigned build verifies"

"$root/scripts/sign-windows" --description "ZuRa Program Updater" updater.exe test-steps.exe \
  --if-built not-built.exe || fail "signing failed"
verify=$(osslsigncode verify -CAfile "ZuRa test code signing.pem" -in updater.exe 2>&1) || {
  echo "$verify"
  fail "the signed updater does not verify against its certificate"
}
echo "$verify"
# Exit code and last line are what every osslsigncode version has in common (Debian 12's 2.5 and
# its backport 2.9 word the details differently).
[ "$(tail -n1 <<<"$verify")" = Succeeded ] || fail "the report does not end in Succeeded"
osslsigncode verify -CAfile "Someone else.pem" -in updater.exe >/dev/null 2>&1 &&
  fail "the signature verifies against another certificate"

# One byte of the code changed after signing: the signature no longer holds.
cp updater.exe changed.exe
printf '\x90' | dd of=changed.exe bs=1 seek=4096 conv=notrunc status=none
osslsigncode verify -CAfile "ZuRa test code signing.pem" -in changed.exe >/dev/null 2>&1 &&
  fail "a changed file still verifies"

# A wrong password: signing fails and the file is as it was.
cp "$bin/ZuRa.Updater.exe" wrong.exe
ZURA_SIGN_PASSWORD=wrong "$root/scripts/sign-windows" wrong.exe >/dev/null 2>&1 && fail "signed with a wrong password"
cmp -s wrong.exe "$bin/ZuRa.Updater.exe" || fail "a failed signing changed the file"
ls wrong.exe.* 2>/dev/null && fail "a failed signing left files behind"

# The signed programs still run under Wine: the test build its whole cycle, and the product, which
# asks for administrative rights, up to the first box of its connect step (this build has no
# application key).
code=0
ZURA_TEST_STEPS=final-status timeout 60 "$root/scripts/wine-run" "$build/wine" "$work/test-steps.exe" || code=$?
[ "$code" = 0 ] || fail "the signed test build ended with exit code $code"
cp updater.exe signed/ZuRa.Updater.exe
timeout 60 "$root/scripts/wine-run" "$build/wine" "$work/signed/ZuRa.Updater.exe" &
updater=$!
box=$(timeout 30 "$root/scripts/wine-run" "$build/wine" "$bin/zura-ui-helper.exe" find Zura 20000 | tr -d '\r') ||
  fail "the signed updater showed no box"
kill "$updater" 2>/dev/null || true
wait "$updater" 2>/dev/null || true
grep -q 'text="Please provide a valid application ID' <<<"$box" || fail "the signed updater's box: $box"
echo "passed: code signing"
