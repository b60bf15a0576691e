#!/usr/bin/env bash
# openssl_check_test.sh NATIVE_BUILD_DIR
# The README's way to check a package with openssl alone (scripts/check-package-with-openssl, and
# the commands it gives by hand) agrees with zura-tool verify, which runs the updater's own check
# (update/signed_package.h) and decodes every entry as the updater's unpacking does: packages signed
# by zura-tool pass, and a package listed as another release, with its manifest changed, signed
# with another key or in the old format, read otherwise than its manifest says (an entry the
# manifest does not list, the manifest's record hidden in another's comment, counts and sizes the
# archive does not hold, a local header that disagrees with its record), or with names Windows
# would change (signed by hand, since zura-tool refuses to sign them) is refused by both. An entry
# changed after signing passes the signature, which covers the manifest; zura-tool verify and the
# README's sha256sum check of the unpacked entries find it.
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

# Read otherwise than the manifest says: each change made to the good package.
tamper() {
  local what=$1
  mkdir -p "$what"
  python3 - "ZuRa program 1.25.zip" "$what/ZuRa program 1.25.zip" "$what" <<'PY'
import struct, sys
source, target, what = sys.argv[1:]
data = bytearray(open(source, "rb").read())
end = data.rindex(b"PK\x05\x06")
size, offset = struct.unpack_from("<II", data, end + 12)
records = []
at = offset
while at < offset + size:
    names, extras, comments = struct.unpack_from("<HHH", data, at + 28)
    records.append(bytes(data[at:at + 46 + names + extras + comments]))
    at += 46 + names + extras + comments
entries, tail = bytes(data[:offset]), bytes(data[offset + size:])

def joined(records):
    directory = b"".join(records)
    end_record = bytearray(tail)
    struct.pack_into("<HHII", end_record, 8, len(records), len(records), len(directory), len(entries))
    return entries + directory + bytes(end_record)

def local_of(name):
    record = next(r for r in records if r[46:46 + struct.unpack_from("<H", r, 28)[0]] == name)
    return struct.unpack_from("<I", record, 42)[0]

manifest = records[-1]
if what == "unlisted":
    # The readme's bytes again under another name, listed before the manifest.
    extra = bytearray(records[1])
    extra[46:47] = b"Z"
    out = joined(records[:-1] + [bytes(extra), manifest])
elif what == "hidden":
    # Another name over the manifest's local entry, the manifest's record in its comment.
    hiding = bytearray(manifest[:46]) + b"evil.exe"
    struct.pack_into("<HHH", hiding, 28, 8, 0, len(manifest))
    out = joined(records[:-1] + [bytes(hiding) + manifest])
elif what == "count":
    out = bytearray(data)
    struct.pack_into("<HH", out, end + 8, 0xFFFE, 0xFFFE)
elif what == "directory-size":
    out = bytearray(data)
    struct.pack_into("<I", out, end + 12, 0x7FFFFFF0)
elif what == "manifest-offset":
    moved = bytearray(manifest)
    struct.pack_into("<I", moved, 42, 0xFFFFFF00)
    out = joined(records[:-1] + [bytes(moved)])
else:
    # A field of the readme's local header: name, method, flags, a size or the CRC-32.
    field, value, width = {"local-name": (30 + 18, ord("R"), "B"), "local-method": (8, 8, "H"),
                           "local-flags": (6, 0x0800, "H"), "local-size": (22, 11, "I"),
                           "local-crc": (14, 0x12345678, "I")}[what]
    out = bytearray(data)
    struct.pack_into("<" + width, out, local_of(b"ZuRa program 1.25/readme.txt") + field, value)
open(target, "wb").write(bytes(out))
PY
  expect "$what/ZuRa program 1.25.zip" 1
}
for what in unlisted hidden count directory-size manifest-offset local-name local-method local-flags local-size \
  local-crc; do
  tamper "$what"
done

# Names Windows would write otherwise or take for a device, in a package signed by hand with the
# test key as zura-tool writes one, since zura-tool refuses to sign it; and a good one made so.
scalar=$(sed -n 's/^private-key: //p' "$key" | base64 -d | od -An -v -tx1 | tr -d ' \n')
point=$(printf '%s' "$public_key" | base64 -d | od -An -v -tx1 | tr -d ' \n')
printf 'asn1=SEQUENCE:k\n[k]\nv=INTEGER:1\nd=FORMAT:HEX,OCTETSTRING:%s\nc=EXPLICIT:0,OID:prime256v1\nq=EXPLICIT:1,FORMAT:HEX,BITSTRING:%s\n' \
  "$scalar" "$point" >private.cnf
openssl asn1parse -genconf private.cnf -out private.der -noout
signed_by_hand() {
  local folder=$1
  shift
  mkdir -p "$folder"
  python3 - "$folder/ZuRa program 1.25.zip" "$public_key" "$@" <<'PY'
import base64, hashlib, subprocess, sys, zipfile
target, public_key, names = sys.argv[1], sys.argv[2], sys.argv[3:]
lines, infos = [], []
for i, name in enumerate(names):
    info = zipfile.ZipInfo(name, (2025, 6, 15, 11, 20, 30))
    info.create_system = 0
    info.external_attr = 0x10 if name.endswith("/") else 0x20
    content = b"" if name.endswith("/") else ("content %d" % i).encode()
    infos.append((info, content))
    escaped = "".join(c if 0x20 <= ord(c) < 0x7F and c != "%" else "".join("%%%02X" % b for b in c.encode())
                      for c in name)
    encoding = "oem" if name.isascii() else "utf-8"
    lines.append("%s %d %02x 2025-06-15T11:20:30 %s %s\n" % (hashlib.sha256(content).hexdigest(), len(content),
                                                              info.external_attr, encoding, escaped))
manifest = ("ZuRa manifest 1\n" + "".join(lines)).encode()
message = b"ZURASIG3\nZuRa program\n1.25\n" + hashlib.sha256(manifest).hexdigest().encode() + b"\n"
der = subprocess.run(["openssl", "dgst", "-sha256", "-keyform", "DER", "-sign", "private.der"], input=message,
                     capture_output=True, check=True).stdout
r_length = der[3]
r = int.from_bytes(der[4:4 + r_length], "big")
s = int.from_bytes(der[6 + r_length:], "big")
key_id = hashlib.sha256(base64.b64decode(public_key)).hexdigest()[:16]
signature = base64.b64encode(r.to_bytes(32, "big") + s.to_bytes(32, "big")).decode()
with zipfile.ZipFile(target, "w") as archive:
    for info, content in infos:
        archive.writestr(info, content)
    manifest_info = zipfile.ZipInfo("ZuRa.Updater.manifest", (2025, 6, 15, 11, 20, 30))
    manifest_info.create_system = 0
    archive.writestr(manifest_info, manifest)
    archive.comment = ("ZURASIG3 %s %s\nZuRa program\n1.25" % (key_id, signature)).encode()
PY
}
signed_by_hand by-hand "ZuRa program 1.25/" "ZuRa program 1.25/readme.txt" "ZuRa program 1.25/$(printf '\303\274')ber.txt"
expect "by-hand/ZuRa program 1.25.zip" 0
u_umlaut=$(printf '\303\274') U_umlaut=$(printf '\303\234') superscript_1=$(printf '\302\271')
n=0
for names in "ZuRa.Updater.exe." "data /a.txt" "CON" "nul.txt" "com1/a.txt" "LPT$superscript_1" "what?.txt" \
  "Readme.txt|README.TXT" "data/|Data/x.txt" "${u_umlaut}ber.txt|${U_umlaut}BER.TXT" "zura.updater.manifest" \
  "a|a/b.txt"; do
  n=$((n + 1))
  IFS='|' read -r -a list <<<"$names"
  signed_by_hand "names-$n" "${list[@]}"
  expect "names-$n/ZuRa program 1.25.zip" 1
done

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
