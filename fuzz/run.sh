#!/usr/bin/env bash
# Builds the unpack fuzzer with clang (libFuzzer, ASan, UBSan) and runs it on the seed corpus made
# from the test fixtures, plus whatever earlier runs added to the corpus.
#
#   fuzz/run.sh [SECONDS]     default 10; the test command runs it for a few seconds
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
out=$root/build/fuzz
mkdir -p "$out/corpus" "$out/seeds"

source "$root"/fuzz/fuzzer-functions.sh
fuzzer_build "$out/unpack_fuzzer" \
  "$root"/zip/archive_window.cpp "$root"/zip/directory.cpp "$root"/zip/entry_decoder.cpp "$root"/zip/entry_path.cpp \
  "$root"/zip/extra_fields.cpp "$root"/zip/local_copy.cpp "$root"/zip/local_header.cpp "$root"/zip/record_writer.cpp \
  "$root"/zip/unpack.cpp "$root"/zip/zip_error.cpp \
  "$root"/update/package/package_manifest.cpp "$root"/update/package/package_names.cpp \
  "$root"/update/package/package_signature.cpp "$root"/update/package/signed_package.cpp "$root"/util/binary_text.cpp \
  "$root"/platform/posix/codepage_posix.cpp "$root"/platform/unicode.cpp "$root"/platform/windows_names.cpp \
  "$root"/platform/posix/dos_attrib.cpp "$root"/platform/posix/file_posix.cpp "$root"/platform/posix/held_files.cpp "$root"/platform/posix/fs_posix.cpp \
  "$root"/platform/posix/native_path.cpp "$root"/platform/posix/crypto_posix.cpp "$root"/platform/posix/signature_posix.cpp \
  "$root"/platform/sha256.cpp "$root"/platform/sha256_blocks_x86.cpp "$root"/platform/file_flush_batch.cpp \
  "$root"/fuzz/unpack_fuzzer.cpp -- -lz -lcrypto
seed_sources=("$root"/fuzz/make_seeds.cpp "$root"/tests/zip/zip_builder.cpp)
if ! up_to_date "$out/make_seeds" "${seed_sources[@]}"; then
  clang++ -std=c++20 -O1 -I"$root" "${seed_sources[@]}" -lz -o "$out/make_seeds"
fi
"$out/make_seeds" "$out/seeds"

fuzzer_run "$out/unpack_fuzzer" "$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=2048
