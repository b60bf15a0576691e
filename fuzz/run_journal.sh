#!/usr/bin/env bash
# Builds the update journal's fuzzer with clang (libFuzzer, ASan, UBSan) and runs it on a few
# seed journals.
#
#   fuzz/run_journal.sh [SECONDS]     default 10
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
out=$root/build/fuzz-journal
mkdir -p "$out/corpus" "$out/seeds"

source "$root"/fuzz/fuzzer-functions.sh
# Names compared as Windows compares them, so the fuzzer checks the rules that hold there.
fuzzer_build "$out/journal_fuzzer" \
  "$root"/update/transaction/journal_text.cpp "$root"/platform/windows_names.cpp "$root"/platform/unicode.cpp \
  "$root"/fuzz/windows_file_name_order.cpp "$root"/fuzz/journal_fuzzer.cpp

head='ZuRa.Updater journal 2\r\nBackup=Backup.[v.1,25].15.12.26 14.22.15\r\nVersion=1,25\r\nProgram stopped=1\r\n'
present='Present=Backup.[v.1,25].15.12.26 14.22.15\r\nPresent=ZuRa program.exe\r\nPresent=plugins\r\nPresent=links.txt\r\n'
printf "$head${present}End\r\n" >"$out/seeds/begun"
printf "$head${present}End\r\nAdding=ZuRa program 1.25.zip\r\nAdding=plugins\r\nAdding=data\r\n" >"$out/seeds/unpacking"
printf "$head${present}End\r\nAdding=ZuRa program 1.25.zip\r\nAdding=links.txt\r\nCommitted\r\n" >"$out/seeds/committed"
printf "$head${present}Present=..\\\\victim\r\nEnd\r\n" >"$out/seeds/outside"
printf "$head${present}Present=LINKS.TXT\r\nEnd\r\n" >"$out/seeds/case"
printf "$head${present}End\r\nAdding=ZuRa.Updater.exe.\r\nAdding=nul.txt\r\nAdding=Plugins\r\n" >"$out/seeds/windows-names"

fuzzer_run "$out/journal_fuzzer" "$seconds" -max_len=4096 -timeout=10
