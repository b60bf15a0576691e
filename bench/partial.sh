#!/usr/bin/env bash
# What an update reads from the storage when it reads only what changed, measured with the real
# ZuRa.Updater.exe (built for the stand-in) under Wine against the stand-in on 127.0.0.1:
#
# 1. Releases. A program of about 200 MB in about 2,000 files (the benchmarks' seeded mix) at 1.20,
#    then 1.21, 1.22 and 1.23, which change about 1 %, 5 % and 25 % of its bytes (files rewritten,
#    added and removed: bench/releases.py). Each is installed over the one before twice, from copies
#    of the same folder: reading only what changed, and reading the whole package (the stand-in then
#    answers every range 416, so the updater falls back to it at once). For each: the bytes the
#    stand-in sent for downloads, the download requests, the whole run's time, and whether both
#    folders came out the same. Beside it, zura-partial-plan tells what other ways of joining the
#    changed entries' parts into requests would have read, there and for a 5 % release whose
#    rewritten files lie anywhere (the worst case for joining).
# 2. A download cut off. An empty folder takes the whole package; the updater is killed when 30 %,
#    60 % and 90 % of it has arrived (the stand-in slowed down so the moment can be caught), and
#    started again: the bytes it reads then, against what was left to read.
#
#   bench/partial.sh       builds what it needs in build/native and build/windows first
#
# Environment: ZURA_BENCH_DIR (default /tmp/zura-bench-partial; about 2.5 GB while it runs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=$root/build/native
windows=$root/build/windows
work=${ZURA_BENCH_DIR:-/tmp/zura-bench-partial}
for program in curl python3 Xvfb wine; do
  command -v "$program" >/dev/null || { echo "$program is not installed: run scripts/setup" >&2; exit 2; }
done

echo "== building the updater for the stand-in and the tools"
(
  cd "$root"
  cmake --preset native >/dev/null
  cmake --build --preset native --target zura_storage_standin_program zura_tool zura_partial_plan >/dev/null
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target zura_updater_for_standin zura_tool >/dev/null
)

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
mkdir -p "$work/storage" "$work/releases"
trap cleanup EXIT
key=$(cat "$root/tests/keys/test_package_signing.pub")

echo "== the releases"
release=$work/releases
echo "  1.20: $(python3 "$root/bench/seeded_files.py" "$release/1.20")"
# The program the updater starts at its end: any that ends by itself; zura-tool prints its usage.
cp "$windows/bin/zura-tool.exe" "$release/1.20/ZuRa program.exe"
printf '1.20\r\n' >"$release/1.20/version.txt"
previous=1.20
for step in "1.21 1" "1.22 5" "1.23 25"; do
  read -r version percent <<<"$step"
  python3 "$root/bench/releases.py" next "$release/$previous" "$release/$version" "$percent" "${version#1.}"
  printf '%s\r\n' "$version" >"$release/$version/version.txt"
  previous=$version
done
for version in 1.20 1.21 1.22 1.23; do
  package="$work/packages/ZuRa program $version.zip"
  mkdir -p "$work/packages"
  python3 "$root/bench/releases.py" pack "$release/$version" "ZuRa program $version" "$package"
  "$native/bin/zura-tool" sign "$package" --key "$root/tests/keys/test_package_signing.key" >/dev/null
  echo "  $(basename "$package"): $(($(stat -c %s "$package") / 1000000)) MB"
done

standin_serve "$work/storage" --block-size=262144
wine_session_start "$windows"
url=$ZURA_STANDIN_URL
settings() { curl -sS --fail -d "$1" "$url/_standin/settings" >/dev/null; }
reset_counters() { curl -sS --fail -X DELETE "$url/_standin/counters" >/dev/null; }
bytes_sent() { curl -sS --fail "$url/_standin/bytes?endpoint=/2/files/download"; }
requests() { curl -sS --fail "$url/_standin/count?endpoint=/2/files/download"; }
publish() {
  rm -f "$work/storage/"*.zip
  cp "$work/packages/ZuRa program $1.zip" "$work/storage/"
}

# A program folder at a release: its files, the updater, the record.
install_at() {
  local dir=$1 version=$2
  rm -rf "$dir"
  mkdir -p "$dir"
  cp -r "$release/$version/." "$dir/"
  cp "$windows/bin/for-standin/ZuRa.Updater.exe" "$dir/ZuRa.Updater.exe"
  printf '[Program]\r\nInstalled Version=%s\r\n\r\n' "${version/./,}" >"$dir/ZuRa.Updater.inf"
}

# Runs the updater on the folder; prints its wall time in ms.
run_updater() {
  local dir=$1 start end
  start=$(date +%s%3N)
  timeout 900 "$root/scripts/wine-run" "$WINEPREFIX" "$dir/ZuRa.Updater.exe" >/dev/null 2>&1 || true
  end=$(date +%s%3N)
  echo $((end - start))
}

# The folder without its backup folder and record, as names and checksums.
contents() {
  (cd "$1" && find . -path './Backup.*' -prune -o -type f ! -name ZuRa.Updater.inf -print0 | LC_ALL=C sort -z |
    xargs -0 md5sum)
}

echo "load before: $(uptime)"
echo "== updates from one release to the next"
install_at "$work/installed" 1.20
: >"$work/results"
previous=1.20
for step in "1.21 1" "1.22 5" "1.23 25"; do
  read -r version percent <<<"$step"
  publish "$version"
  size=$(stat -c %s "$work/packages/ZuRa program $version.zip")
  echo "-- $previous to $version (about $percent % of the bytes changed), package $size bytes"
  echo "   what other joinings of the changed entries would read (gap, most requests, bytes, requests):"
  "$native/bin/zura-partial-plan" "$work/installed" "$work/packages/ZuRa program $version.zip" "$key" | sed 's/^/     /'
  for way in partial whole; do
    dir=$work/$way
    rm -rf "$dir"
    cp -a "$work/installed" "$dir"
    [ "$way" = whole ] && settings '{"faults": {"refuse_ranges": true}}'
    reset_counters
    ms=$(run_updater "$dir")
    [ "$way" = whole ] && settings '{"faults": {"refuse_ranges": false}}'
    read_bytes=$(bytes_sent)
    count=$(requests)
    grep -q "^Installed Version=${version/./,}" "$dir/ZuRa.Updater.inf" || { echo "the $way update did not install $version" >&2; exit 1; }
    tail=$("$native/bin/zura-partial-plan" "$work/installed" "$work/packages/ZuRa program $version.zip" "$key" |
      sed -n 's/^package \([0-9]*\) bytes, tail from \([0-9]*\)$/\1 \2/p' | awk '{print $1 - $2}')
    echo "$version $percent $way $size $read_bytes $count $ms $tail" | tee -a "$work/results"
  done
  if [ "$(contents "$work/partial")" != "$(contents "$work/whole")" ]; then
    echo "the partial update did not end as the whole one" >&2
    exit 1
  fi
  echo "   both updates ended with the same files"
  # The next release is installed over this one; its backup would only bring the older-backup question.
  rm -rf "$work/installed"
  mv "$work/partial" "$work/installed"
  rm -rf "$work/installed"/Backup.* "$work/whole"
  previous=$version
done

echo "== how the joining of parts into requests fares when the changed files lie anywhere"
python3 "$root/bench/releases.py" next "$release/1.20" "$release/scattered" 5 99 --scattered
printf '1.22\r\n' >"$release/scattered/version.txt"
python3 "$root/bench/releases.py" pack "$release/scattered" "ZuRa program 1.22" "$work/packages/ZuRa program 1.22.zip"
"$native/bin/zura-tool" sign "$work/packages/ZuRa program 1.22.zip" --key "$root/tests/keys/test_package_signing.key" >/dev/null
install_at "$work/installed" 1.20
echo "   1.20 to a 1.22 with 5 % of the bytes in files anywhere (gap, most requests, bytes, requests):"
"$native/bin/zura-partial-plan" "$work/installed" "$work/packages/ZuRa program 1.22.zip" "$key" | sed 's/^/     /'

echo "== a whole download cut off, and continued by the next start"
publish 1.20
size=$(stat -c %s "$work/packages/ZuRa program 1.20.zip")
: >"$work/resume"
for percent in 30 60 90; do
  dir=$work/first
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$windows/bin/for-standin/ZuRa.Updater.exe" "$dir/"
  # About 20 s for the whole package, so the moment of the kill can be caught.
  settings '{"faults": {"slow_ms": 6}}'
  reset_counters
  ( timeout 600 "$root/scripts/wine-run" "$WINEPREFIX" "$dir/ZuRa.Updater.exe" >/dev/null 2>&1 || true ) &
  runner=$!
  target=$((size * percent / 100))
  for _ in $(seq 6000); do
    [ "$(stat -c %s "$dir/ZuRa.Updater.download" 2>/dev/null || echo 0)" -ge "$target" ] && break
    sleep 0.01
  done
  pid=$(pgrep -f -x -- "$dir/ZuRa\\.Updater\\.exe" | head -n1)
  [ -n "$pid" ] || { echo "the updater was not found running" >&2; exit 1; }
  kill -KILL "$pid"
  wait "$runner" 2>/dev/null || true
  first=$(bytes_sent)
  kept=$(stat -c %s "$dir/ZuRa.Updater.download")
  settings '{"faults": {"slow_ms": 0}}'
  reset_counters
  ms=$(run_updater "$dir")
  again=$(bytes_sent)
  count=$(requests)
  grep -q '^Installed Version=1,20' "$dir/ZuRa.Updater.inf" || { echo "the continued update did not install 1.20" >&2; exit 1; }
  [ ! -e "$dir/ZuRa.Updater.download" ] || { echo "the kept download outlived the update" >&2; exit 1; }
  echo "$percent $size $first $kept $again $count $ms" | tee -a "$work/resume"
done
echo "load after:  $(uptime)"

python3 - "$work/results" "$work/resume" <<'PY'
import sys
MiB = 1024 * 1024
print("\nUpdates (bytes and requests of the downloads, as the stand-in counted them):")
print(f"  {'release':16} {'way':8} {'read':>12} {'of package':>10} {'requests':>8} {'whole run':>10}")
rows = [line.split() for line in open(sys.argv[1])]
for version, percent, way, size, read, count, ms, tail in rows:
    print(f"  {version + ' (' + percent + ' %)':16} {way:8} {int(read):12d} {100 * int(read) / int(size):9.1f}% "
          f"{int(count):8d} {int(ms) / 1000:9.1f}s")
goals = {"1": 3.0, "5": 8.0}
print("Goals:")
for version, percent, way, size, read, count, ms, tail in rows:
    if way != "partial":
        continue
    share = 100 * int(read) / int(size)
    # The tail is read whole at first: 256 KiB, or the directory and manifest when they are more.
    bound = int(size) + max(int(tail), 256 * 1024)
    notes = [f"never more than a whole download plus the tail: {'yes' if int(read) <= bound else 'NO'}"]
    if percent in goals:
        notes.append(f"at most {goals[percent]:.0f} %: {'yes' if share <= goals[percent] else 'NO'}")
    if percent == "5":
        notes.append(f"at most 20 requests: {'yes' if int(count) <= 20 else 'NO'}")
    print(f"  {version}: {share:.1f} % in {count} requests; " + "; ".join(notes))
print("\nA whole download cut off and continued:")
print(f"  {'cut at':7} {'sent before':>12} {'kept':>12} {'read again':>12} {'remainder':>12} {'more':>10} {'requests':>8}")
for percent, size, first, kept, again, count, ms in (line.split() for line in open(sys.argv[2])):
    remainder = int(size) - int(first)
    more = int(again) - remainder
    print(f"  {percent + ' %':7} {int(first):12d} {int(kept):12d} {int(again):12d} {remainder:12d} "
          f"{more / MiB:8.2f}MiB {int(count):8d}   (goal: at most 4 MiB more: {'yes' if more <= 4 * MiB else 'NO'})")
PY
