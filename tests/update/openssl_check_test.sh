#!/usr/bin/env bash
# openssl_check_test.sh NATIVE_BUILD_DIR
# The README's way to check a package with openssl alone (scripts/check-package-with-openssl, and
# the commands it gives by hand) agrees with zura-tool verify: packages signed by zura-tool pass,
# and a package listed as another release, with its manifest changed, signed with another key or
# in the old format is refused by both. An entry changed after signing passes the signature, which
# covers the manifest; zura-tool verify and the README's sha256sum check of the unpacked entries
# find it.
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
# The exit code of a command, which may fail.
code_of() { local got=0; "$@" >/dev/null 2>&1 || got=$?; echo "$got"; }
# Both checks give the same exit code for the package, and it is the expected one.
expect() {
  local package=$1 code=$2 got
  got=$(code_of "$check" "$package" "$public_key")
  [ "$got" = "$code" ] || fail "the openssl check of \"$package\" ended with $got, not $code"
  got=$(code_of "$tool" verify "$package" --pubkey "$public_key")
  [ "$got" = "$code" ] || fail "zura-tool verify of \"$package\" ended with $got, not $code"
}
# The README's check of the unpacked entries against the manifest, as written there.
entries_check() {
  local pkg=$1
  rm -rf unpacked manifest
  "$check" "$pkg" "$public_key" manifest >/dev/null
  eval "$(awk '/^unzip -q "\$pkg"/,/sha256sum -c/' "$root/README.md")"
}

python3 - <<'PY'
import zipfile
with zipfile.ZipFile("ZuRa program 1.25.zip", "w", compression=zipfile.ZIP_DEFLATED) as archive:
    archive.writestr("ZuRa program 1.25/ZuRa program.exe", b"MZ" + bytes(range(256)) * 40)
    archive.writestr("ZuRa program 1.25/readme.txt", "Read me.\r\n", zipfile.ZIP_STORED)
    archive.writestr("ZuRa program 1.25/data/", "")
    archive.comment = b"a comment of the archiver's own"
PY

# Each signature has its own random r and s, so several runs meet leading zero bytes and high bits.
for _ in 1 2 3 4 5 6 7 8; do
  "$tool" sign "ZuRa program 1.25.zip" --key "$key" >/dev/null
  expect "ZuRa program 1.25.zip" 0
done
[ "$(unzip -l "ZuRa program 1.25.zip" | grep -c 'ZuRa.Updater.manifest')" = 1 ] || fail "signing twice left two manifests"

# The README's commands by hand, as written there, on the same package.
awk '/^pkg="ZuRa program 1.25.zip"/,/Verified OK/' "$root/README.md" >readme-check.sh
[ "$(wc -l <readme-check.sh)" -gt 5 ] || fail "the README's openssl commands were not found"
KEY=$public_key bash -euo pipefail readme-check.sh | grep -q 'Verified OK' || fail "the README's openssl commands fail"
cmp -s manifest <(unzip -p "ZuRa program 1.25.zip" ZuRa.Updater.manifest) || fail "the README's commands cut another manifest"
"$check" "ZuRa program 1.25.zip" "$public_key" kept >/dev/null
cmp -s kept manifest || fail "the script kept another manifest"
(pkg="ZuRa program 1.25.zip" && entries_check "$pkg") || fail "the README's check of the entries fails on a good package"

cp "ZuRa program 1.25.zip" "ZuRa program 1.30.zip"
expect "ZuRa program 1.30.zip" 1
cp "ZuRa program 1.25.zip" "ZuRa program 9999.zip"
expect "ZuRa program 9999.zip" 1

# One byte of the manifest, a digit of its first digest.
mkdir changed
cp "ZuRa program 1.25.zip" changed/
offset=$(python3 -c 'import sys; print(open(sys.argv[1], "rb").read().rindex(b"ZuRa manifest 1\n") + 20)' \
  "changed/ZuRa program 1.25.zip")
printf 'X' | dd of="changed/ZuRa program 1.25.zip" bs=1 seek="$offset" conv=notrunc status=none
expect "changed/ZuRa program 1.25.zip" 1

mkdir other
cp "ZuRa program 1.25.zip" other/
"$tool" sign "other/ZuRa program 1.25.zip" --key "$root/tests/keys/other_test_package_signing.key" >/dev/null
expect "other/ZuRa program 1.25.zip" 1

mkdir old
cp "ZuRa program 1.25.zip" old/
size=$(wc -c <"old/ZuRa program 1.25.zip")
printf 'ZURASIG2' | dd of="old/ZuRa program 1.25.zip" bs=1 seek=$((size - 132)) conv=notrunc status=none
expect "old/ZuRa program 1.25.zip" 1

# readme.txt's content changed after signing, its CRC made to fit: a sound ZIP archive, whose
# signature is good, but whose entry is not the one the manifest lists.
mkdir entry
cp "ZuRa program 1.25.zip" entry/
python3 - "entry/ZuRa program 1.25.zip" <<'PY'
import struct, sys, zipfile, zlib
path = sys.argv[1]
with zipfile.ZipFile(path) as archive:
    info = archive.getinfo("ZuRa program 1.25/readme.txt")
    directory_offset = archive.start_dir
with open(path, "r+b") as f:
    f.seek(info.header_offset + 26)
    name_length, extra_length = struct.unpack("<HH", f.read(4))
    f.seek(info.header_offset + 30 + name_length + extra_length)
    f.write(b"Read us.\r\n")
    crc = struct.pack("<I", zlib.crc32(b"Read us.\r\n"))
    f.seek(info.header_offset + 14)
    f.write(crc)
    data = f.seek(0) or f.read()
    record = data.index(b"PK\x01\x02", directory_offset)
    while data[record + 46:record + 46 + name_length] != b"ZuRa program 1.25/readme.txt":
        record = data.index(b"PK\x01\x02", record + 1)
    f.seek(record + 16)
    f.write(crc)
PY
unzip -tqq "entry/ZuRa program 1.25.zip" >/dev/null || fail "the changed entry's CRC does not fit"
[ "$(code_of "$check" "entry/ZuRa program 1.25.zip" "$public_key")" = 0 ] || fail "the signature of the manifest failed"
[ "$(code_of "$tool" verify "entry/ZuRa program 1.25.zip" --pubkey "$public_key")" = 1 ] ||
  fail "zura-tool verify passed a changed entry"
(pkg="entry/ZuRa program 1.25.zip" && entries_check "$pkg" >/dev/null 2>&1) &&
  fail "the README's check of the entries passed a changed entry"
echo passed
