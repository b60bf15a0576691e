#!/usr/bin/env bash
# Builds the package manifest fuzzer with clang (libFuzzer, ASan, UBSan) and runs it on a few seed
# manifests, plus whatever earlier runs added to its corpus.
#
#   fuzz/run_manifest.sh [SECONDS]     default 10
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
out=$root/build/fuzz-manifest
mkdir -p "$out/corpus" "$out/seeds"

source "$root"/fuzz/fuzzer-functions.sh
fuzzer_build "$out/manifest_fuzzer" "$root"/update/package/package_manifest.cpp "$root"/fuzz/manifest_fuzzer.cpp

# Seeds: a manifest as zura-tool sign writes one, with a folder, escapes and the extreme fields.
digest=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855
printf 'ZuRa manifest 1\n' >"$out/seeds/empty"
{
  printf 'ZuRa manifest 1\n'
  printf '%s 10 20 2026-12-01T09:30:00 oem ZuRa program 1.25/readme.txt\n' "$digest"
  printf '%s 0 10 2026-12-01T09:30:00 oem ZuRa program 1.25/data/\n' "$digest"
  printf '%s 18446744073709551615 ff 2107-15-31T31:63:62 utf-8 %%C3%%BCber 100%%25 .txt\n' "$digest"
  printf '%s 1 00 1980-00-00T00:00:00 oem %%00%%0A%%7F%%FF\n' "$digest"
} >"$out/seeds/package"

fuzzer_run "$out/manifest_fuzzer" "$seconds" -max_len=4096 -timeout=10
