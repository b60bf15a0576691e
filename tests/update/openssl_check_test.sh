#!/usr/bin/env bash
# openssl_check_test.sh NATIVE_BUILD_DIR
# The README's way to check a package with openssl alone (scripts/check-package-with-openssl, and
# the commands it gives by hand) agrees with zura-tool verify: packages signed by zura-tool pass, and a package listed as another
# release, changed by one byte, or signed with another key is refused by both.
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
tool=$build/bin/zura-tool
check=$root/scripts/check-package-with-openssl
key=$root/tests/keys/test_package_signing.key
public_key=$(cat "$root/tests/keys/test_package_signing.pub")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }
# Both checks give the same exit code for the package, and it is the expected one.
expect() {
  local package=$1 code=$2 got
  got=0; "$check" "$package" "$public_key" >/dev/null 2>&1 || got=$?
  [ "$got" = "$code" ] || fail "the openssl check of \"$package\" ended with $got, not $code"
  got=0; "$tool" verify "$package" --pubkey "$public_key" >/dev/null 2>&1 || got=$?
  [ "$got" = "$code" ] || fail "zura-tool verify of \"$package\" ended with $got, not $code"
}

python3 - <<'PY'
import zipfile
with zipfile.ZipFile("ZuRa program 1.25.zip", "w", compression=zipfile.ZIP_DEFLATED) as archive:
    archive.writestr("ZuRa program 1.25/ZuRa program.exe", b"MZ" + bytes(range(256)) * 40)
    archive.writestr("ZuRa program 1.25/readme.txt", "Read me.\r\n")
    archive.comment = b"a comment of the archiver's own"
PY

# Each signature has its own random r and s, so several runs meet leading zero bytes and high bits.
for _ in 1 2 3 4 5 6 7 8; do
  "$tool" sign "ZuRa program 1.25.zip" --key "$key" >/dev/null
  expect "ZuRa program 1.25.zip" 0
done

# The README's commands by hand, as written there, on the same package.
awk '/^pkg="ZuRa program 1.25.zip"/,/Verified OK/' "$root/README.md" >readme-check.sh
[ "$(wc -l <readme-check.sh)" -gt 5 ] || fail "the README's openssl commands were not found"
KEY=$public_key bash -euo pipefail readme-check.sh | grep -q 'Verified OK' || fail "the README's openssl commands fail"

cp "ZuRa program 1.25.zip" "ZuRa program 1.30.zip"
expect "ZuRa program 1.30.zip" 1
cp "ZuRa program 1.25.zip" "ZuRa program 9999.zip"
expect "ZuRa program 9999.zip" 1

mkdir changed
cp "ZuRa program 1.25.zip" changed/
printf 'X' | dd of="changed/ZuRa program 1.25.zip" bs=1 seek=60 conv=notrunc status=none
expect "changed/ZuRa program 1.25.zip" 1

mkdir other
cp "ZuRa program 1.25.zip" other/
"$tool" sign "other/ZuRa program 1.25.zip" --key "$root/tests/keys/other_test_package_signing.key" >/dev/null
expect "other/ZuRa program 1.25.zip" 1
echo passed
