#!/usr/bin/env bash
# Times the product's own path: the real ZuRa.Updater.exe built for the storage stand-in updates a
# program folder under Wine on a virtual screen, from a seeded package of about 200 MB (the unpack
# benchmark's mix of 2,000 files plus one large incompressible file, signed with the test key)
# that the stand-in serves on 127.0.0.1. Each phase is timed from the marks the update leaves in
# the program folder (bench/folder_events.py), so no build of the updater needs a switch for it.
# Beside it, taking turns in every run, the same work by other programs separates what Wine costs
# any Windows program from what our code costs:
#   curl         fetches the package from the same stand-in (natively)
#   bsdtar       unpacks the package into an empty folder (natively)
#   move         moves a program folder's old files into a backup folder (natively, mv)
#   wine-dl      zura-download-bench.exe under Wine: the storage client alone, no window
#   wine-unpack  zura-tool.exe unpack under Wine: the ZIP reader alone
# One untimed round first (the stand-in hashes the package for its first listing, caches warm up),
# then ZURA_BENCH_RUNS rounds; it prints every run, the medians, the ratios against the targets and
# the load averages before and after (other work on the machine shows in every figure).
#
#   bench/update.sh            builds what it needs in build/native and build/windows first
#
# Environment: ZURA_BENCH_DIR (default /tmp/zura-bench-update; about 1 GB while it runs),
# ZURA_BENCH_RUNS (default 3), ZURA_BENCH_BIG_MIB (the large file, default 64: about 200 MB in all),
# ZURA_BENCH_UPDATER (another ZuRa.Updater.exe built for the same stand-in port, to compare builds).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=$root/build/native
windows=$root/build/windows
work=${ZURA_BENCH_DIR:-/tmp/zura-bench-update}
runs=${ZURA_BENCH_RUNS:-3}
big_mib=${ZURA_BENCH_BIG_MIB:-64}
version=1.25
package="ZuRa program $version"
for program in curl bsdtar zip openssl python3 Xvfb wine; do
  command -v "$program" >/dev/null || { echo "$program is not installed: run scripts/setup" >&2; exit 2; }
done

echo "== building the updater for the stand-in, the tools and the download bench"
(
  cd "$root"
  cmake --preset native >/dev/null
  cmake --build --preset native --target zura_storage_standin_program zura_tool >/dev/null
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target zura_updater_for_standin zura_fake_program zura_tool zura_download_bench >/dev/null
)
updater=${ZURA_BENCH_UPDATER:-$windows/bin/for-standin/ZuRa.Updater.exe}
[ -f "$updater" ] || { echo "no updater at $updater" >&2; exit 2; }

# shellcheck source=scripts/wine-session
source "$root/scripts/wine-session"
# shellcheck source=scripts/standin-session
source "$root/scripts/standin-session"
# shellcheck source=scripts/update-run
source "$root/scripts/update-run"
update_run_init "$root" "$windows" "$native"
cleanup() {
  set +e
  standin_stop
  wine_session_stop
  update_run_cleanup
  rm -rf "$work"
}
rm -rf "$work"
mkdir -p "$work/storage"
trap cleanup EXIT

echo "== the package"
src=$work/src/$package
mkdir -p "$src"
echo "  files: $(python3 "$root/bench/seeded_files.py" "$src")"
# AES-CTR key stream under a fixed key: the same bytes every run, and no layer can compress them.
# (Read through a process substitution: openssl ends on the broken pipe, which pipefail would count.)
head -c "$((big_mib * 1024 * 1024))" \
  < <(openssl enc -aes-256-ctr -K "$(printf '%064d' 20251216)" -iv "$(printf '%032d' 0)" -in /dev/zero 2>/dev/null) \
  >"$src/data.bin"
printf '%s\r\n' "$version" >"$src/version.txt"
# The managed program the updater starts at its end: any program that ends by itself will do, so
# that no run leaves one behind. zura-tool without arguments prints its usage and ends.
cp "$windows/bin/zura-tool.exe" "$src/ZuRa program.exe"
(cd "$work/src" && zip -q -r "$work/storage/$package.zip" "$package")
rm -rf "$work/src"
"$native/bin/zura-tool" sign "$work/storage/$package.zip" --key "$root/tests/keys/test_package_signing.key" >/dev/null
package_file=$work/storage/$package.zip
package_bytes=$(stat -c %s "$package_file")
echo "  $package.zip: $((package_bytes / 1000000)) MB, signed with the test key"

standin_serve "$work/storage"
wine_session_start "$windows"
url=$ZURA_STANDIN_URL
token=$ZURA_STANDIN_ACCESS_TOKEN
echo "== the stand-in serves $work/storage at $url"

# Each function prints its wall time in ms (and, for the updater, its phase times).
run_updater() {
  local dir=$work/program events=$work/events
  rm -rf "$dir" "$events"
  program_folder_prepare "$dir" 1,20
  cp "$updater" "$dir/ZuRa.Updater.exe"
  python3 "$root/bench/folder_events.py" "$dir" "$package" "${version/./,}" >"$events" &
  local watcher=$!
  for _ in $(seq 200); do grep -q ready "$events" 2>/dev/null && break; sleep 0.01; done
  local start end
  start=$(date +%s%3N)
  timeout 600 "$root/scripts/wine-run" "$WINEPREFIX" "$dir/ZuRa.Updater.exe" >/dev/null 2>&1
  end=$(date +%s%3N)
  kill "$watcher" 2>/dev/null || true
  wait "$watcher" 2>/dev/null || true
  if ! grep -qx "$version" <(tr -d '\r' <"$dir/version.txt") || [ -e "$dir/$package.zip" ]; then
    echo "the updater did not install the package (events: $(tr '\n' ' ' <"$events"))" >&2
    exit 1
  fi
  python3 - "$start" "$end" "$events" <<'PY'
import sys
start, end, events = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
t = {"start": start, "exit": end}
for line in open(events):
    parts = line.split()
    if len(parts) == 2:
        t[parts[0]] = int(parts[1])
order = ["start", "backup", "download", "downloaded", "unpacking", "unpacked", "recorded", "exit"]
spans = [t[b] - t[a] if a in t and b in t else -1 for a, b in zip(order, order[1:])]
print(end - start, *spans)
PY
}

run_curl() {
  local start end
  start=$(date +%s%3N)
  curl -sS --fail -X POST -H "Authorization: Bearer $token" -H "Dropbox-API-Arg: {\"path\": \"/$package.zip\"}" \
    -H 'Content-Length: 0' -o "$work/curl.zip" "$url/2/files/download"
  end=$(date +%s%3N)
  cmp -s "$package_file" "$work/curl.zip" || { echo "curl did not fetch the package's bytes" >&2; exit 1; }
  rm -f "$work/curl.zip"
  echo $((end - start))
}

run_bsdtar() {
  local start end
  rm -rf "$work/out" && mkdir -p "$work/out"
  start=$(date +%s%3N)
  bsdtar -xf "$package_file" -C "$work/out"
  end=$(date +%s%3N)
  rm -rf "$work/out"
  echo $((end - start))
}

# The old files of a program folder as program_folder_prepare makes it, moved into a backup folder.
run_move() {
  local dir=$work/moved start end
  rm -rf "$dir"
  program_folder_prepare "$dir" 1,20
  mkdir "$dir/Backup"
  start=$(date +%s%3N)
  find "$dir" -mindepth 1 -maxdepth 1 ! -name Backup -exec mv -t "$dir/Backup" {} +
  end=$(date +%s%3N)
  rm -rf "$dir"
  echo $((end - start))
}

# Prints the process's wall time and the download time it reports itself, with its progress events.
run_wine_download() {
  local out=$work/wine-dl.zip start end report
  rm -f "$out"
  start=$(date +%s%3N)
  report=$(timeout 600 "$root/scripts/wine-run" "$WINEPREFIX" "$windows/bin/zura-download-bench.exe" --url="$url" \
    --access-token="$token" --item="$package.zip" --out="$(windows_path "$out")" | tr -d '\r')
  end=$(date +%s%3N)
  cmp -s "$package_file" "$out" || { echo "zura-download-bench.exe did not fetch the package's bytes" >&2; exit 1; }
  rm -f "$out"
  # "downloaded N bytes in T ms, E progress events, last position P"
  read -r _ _ _ _ inner _ events _ <<<"$report"
  echo "$((end - start)) $inner $events"
}

run_wine_unpack() {
  local start end
  rm -rf "$work/out" && mkdir -p "$work/out"
  start=$(date +%s%3N)
  timeout 600 "$root/scripts/wine-run" "$WINEPREFIX" "$windows/bin/zura-tool.exe" unpack \
    "$(windows_path "$package_file")" "$(windows_path "$work/out")" >/dev/null
  end=$(date +%s%3N)
  [ -f "$work/out/$package/data.bin" ] || { echo "zura-tool.exe unpack did not unpack the package" >&2; exit 1; }
  rm -rf "$work/out"
  echo $((end - start))
}

echo "load before: $(uptime)"
echo "== one untimed round"
run_updater >/dev/null
run_curl >/dev/null
run_wine_download >/dev/null

tools=(updater curl bsdtar move wine-dl wine-unpack)
: >"$work/results"
for ((r = 1; r <= runs; r++)); do
  # Each round starts with another tool, so that no tool always follows the same one.
  for ((i = 0; i < ${#tools[@]}; i++)); do
    t=${tools[$(((i + r - 1) % ${#tools[@]}))]}
    case $t in
    updater) line=$(run_updater) ;;
    curl) line=$(run_curl) ;;
    bsdtar) line=$(run_bsdtar) ;;
    move) line=$(run_move) ;;
    wine-dl) line=$(run_wine_download) ;;
    wine-unpack) line=$(run_wine_unpack) ;;
    esac
    echo "run $r $t $line" | tee -a "$work/results"
  done
done
echo "load after:  $(uptime)"

python3 - "$work/results" "$package_bytes" <<'PY'
import statistics, sys
results, size = sys.argv[1], int(sys.argv[2])
runs = {}
for line in open(results):
    _, _, tool, *values = line.split()
    runs.setdefault(tool, []).append([int(v) for v in values])
def median(tool, column=0):
    values = [r[column] for r in runs[tool] if r[column] >= 0]
    return statistics.median(values) if values else float("nan")
def spread(tool, column=0):
    values = [r[column] for r in runs[tool]]
    return f"min {min(values)} max {max(values)}"

phases = ["start, connect and list (two 500 ms ticks)", "backup", "download", "signature check",
          "unpacking", "finishing (up to the record)", "last tick (1000 ms) and exit"]
print("\nThe updater under Wine, medians of", len(runs["updater"]), "runs (ms):")
for i, name in enumerate(phases, start=1):
    print(f"  {name:44} {median('updater', i):7.0f}   ({spread('updater', i)})")
print(f"  {'whole run':44} {median('updater'):7.0f}   ({spread('updater')})")
work_spans = [sum(r[2:7]) for r in runs["updater"]]
print(f"  {'the update itself (backup to record)':44} {statistics.median(work_spans):7.0f}   "
      f"(min {min(work_spans)} max {max(work_spans)})")

print("\nThe same work by other programs, medians (ms):")
for tool, what in [("curl", "curl fetches the package"), ("bsdtar", "bsdtar unpacks it"),
                   ("move", "mv moves the old files"), ("wine-dl", "zura-download-bench.exe (process)"),
                   ("wine-unpack", "zura-tool.exe unpack")]:
    print(f"  {what:44} {median(tool):7.0f}   ({spread(tool)})")
inner, events = median("wine-dl", 1), median("wine-dl", 2)
print(f"  {'zura-download-bench.exe: its download alone':44} {inner:7.0f}   "
      f"({events:.0f} progress events, {size / events / 1024:.0f} KiB a block)")

download, unpack = median("updater", 3), median("updater", 5)
curl, bsdtar, move = median("curl"), median("bsdtar"), median("move")
whole = median("updater")
print("\nTargets:")
print(f"  download / curl                      {download / curl:6.2f}   (target <= 2.0; "
      f"{size / download / 1000:.0f} MB/s against curl's {size / curl / 1000:.0f} MB/s)")
print(f"  unpacking / zura-tool.exe unpack     {unpack / median('wine-unpack'):6.2f}   (target <= 1.5)")
print(f"  whole run / (curl + bsdtar + move)   {whole / (curl + bsdtar + move):6.2f}   (target <= 1.5; the run holds "
      f"2 s of the cycle's timer and Wine's start)")
print(f"  update itself / (curl+bsdtar+move)   {statistics.median(work_spans) / (curl + bsdtar + move):6.2f}")
print(f"  download / zura-download-bench.exe   {download / inner:6.2f}   (the window's share of the download)")
PY
