#!/usr/bin/env bash
# Builds the INI fuzzer with clang (libFuzzer, ASan, UBSan) and runs it on a few seed records.
#
#   fuzz/run_ini.sh [SECONDS]     default 10
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
out=$root/build/fuzz-ini
mkdir -p "$out/corpus" "$out/seeds"

source "$root"/fuzz/fuzzer-functions.sh
fuzzer_build "$out/ini_fuzzer" \
  "$root"/util/ini_document.cpp "$root"/util/ascii_case.cpp "$root"/util/text_encoding.cpp "$root"/platform/unicode.cpp \
  "$root"/platform/posix/codepage_posix.cpp "$root"/fuzz/ini_fuzzer.cpp

printf '[Program]\r\nInstalled Version=1,20\r\nLast Check=13.12.2026 14:22:15\r\n\r\n' >"$out/seeds/record"
printf '\xEF\xBB\xBF[Vendor]\r\nChannel=beta\r\n; comment\r\n[Program]\r\nInstalled Version=1.3\r\n' >"$out/seeds/utf8"
printf '\xFF\xFE[\0P\0]\0\r\0\n\0k\0=\0v\0' >"$out/seeds/utf16"

fuzzer_run "$out/ini_fuzzer" "$seconds" -max_len=4096 -timeout=10
