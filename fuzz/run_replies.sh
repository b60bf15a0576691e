#!/usr/bin/env bash
# Builds the storage replies fuzzer with clang (libFuzzer, ASan, UBSan) and runs it on a few seed
# answers of the service, plus whatever earlier runs added to its corpus.
#
#   fuzz/run_replies.sh [SECONDS]     default 10
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
out=$root/build/fuzz-replies
mkdir -p "$out/corpus" "$out/seeds"

source "$root"/fuzz/fuzzer-functions.sh
fuzzer_build "$out/replies_fuzzer" \
  "$root"/storage/dropbox_replies.cpp "$root"/storage/token_form.cpp "$root"/storage/content_range.cpp \
  "$root"/storage/kept_part_state.cpp "$root"/fuzz/replies_fuzzer.cpp

# Seeds: one answer of each kind the client reads.
printf '%s' '{"account_id": "dbid:AAH4f99", "name": {"display_name": "V"}}' >"$out/seeds/account"
printf '%s' '{"error_summary": "expired_access_token/", "error": {".tag": "expired_access_token"}}' >"$out/seeds/expired"
printf '%s' '{"error": "invalid_grant", "error_description": "refresh token is invalid"}' >"$out/seeds/grant"
printf '%s' '{"access_token": "sl.x", "token_type": "bearer", "expires_in": 14400}' >"$out/seeds/token"
printf '%s' '{"entries": [{".tag": "file", "name": "ZuRa program 1.25.zip", "path_display": "/ZuRa program 1.25.zip", "id": "id:a", "size": 1234, "client_modified": "2024-05-01T12:34:56Z", "server_modified": "2024-05-02T00:00:01Z", "content_hash": "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358", "rev": "015f3a2b9c0d"}, {".tag": "folder", "name": "Old"}, {".tag": "deleted", "name": "gone"}], "cursor": "c1", "has_more": true}' >"$out/seeds/listing"
printf '%s' '{"name": "x.zip", "size": 18446744073709551615}' >"$out/seeds/result"
printf '%s' '{"error_summary": "path/not_found/..", "error": {".tag": "path", "path": {".tag": "not_found"}}}' >"$out/seeds/not-found"
printf '%s' 'bytes 8388608-12584145/12584146' >"$out/seeds/content-range"
printf '%s' '{"kept_part": 1, "path": "/ZuRa program 1.25.zip", "rev": "015f3a2b9c0d", "size": 8388609, "content_hash": "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358", "block_size": 4194304, "blocks": ["c7e946d101855255d919ef0c70718633adf77d3dfb3adeeecf5d0cb4e951be58", "c7e946d101855255d919ef0c70718633adf77d3dfb3adeeecf5d0cb4e951be58"]}' >"$out/seeds/kept-part-state"

fuzzer_run "$out/replies_fuzzer" "$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048
