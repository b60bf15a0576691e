#!/usr/bin/env bash
# Times the product's own path and how long the managed program is down: the real ZuRa.Updater.exe
# built for the storage stand-in updates a program folder under Wine on a virtual screen while the
# managed program (the test double "ZuRa program.exe", which runs until it is closed) is open in
# it. Every run is timed from the marks the update leaves in the program folder and in the process
# list (bench/folder_events.py), so no build of the updater needs a switch for it:
#   whole run   from the updater's start to its end
#   down        from the managed program's process ending to the new one's start: the swap
#   phases      up to the first byte (connect, list, check the signed tail), the download (whole
#               packages), the staging (unpacking, or reading what changed, and the close request)
#
# Scenarios (ZURA_BENCH_SCENARIOS, default all four):
#   whole      a seeded package of about 200 MB (the unpack benchmark's 2,000 files plus one large
#              incompressible file), read whole from the stand-in on loopback, over a small folder
#   throttled  the same over a throttled line: the stand-in waits ZURA_BENCH_SLOW_MS (10) before
#              each 128 KiB block, about 100 Mbit/s
#   partial-1  the releases of bench/partial.sh: a 2,000-file program at 1.20 updated to a 1.21 that
#   partial-5  changes 1 % of its bytes (to a 1.22 that changes 5 %), reading only what changed
# each idle and with two CPU-bound jobs at the lowest priority beside it (nice -n 19 busy loops),
# one untimed run and then ZURA_BENCH_RUNS (3) rounds, the loads taking turns in every round. Beside the whole package, in the same
# rounds, the same work by other programs separates what Wine costs any Windows program from what
# our code costs:
#   curl         fetches the package from the same stand-in (natively; throttled for throttled)
#   bsdtar       unpacks the package into an empty folder (natively)
#   move         moves a program folder's old files into a backup folder (natively, mv)
#   wine-dl      zura-download-bench.exe under Wine: the storage client alone into a kept part
#   wine-unpack  zura-tool.exe unpack under Wine: the ZIP reader alone (and with --flush-batch)
# It prints every run, medians with min and max for every scenario and load, the ratios the goals
# are stated in, and the load averages before and after (other work on the machine shows in every
# figure).
#
#   bench/update.sh            builds what it needs in build/native and build/windows first
#
# Environment: ZURA_BENCH_DIR (default /tmp/zura-bench-update; about 2 GB while it runs, on a disk,
# as a program folder is), ZURA_BENCH_RUNS (default 3), ZURA_BENCH_BIG_MIB (the large file, default
# 64), ZURA_BENCH_SCENARIOS, ZURA_BENCH_LOADS ("idle jobs"), ZURA_BENCH_SLOW_MS, ZURA_BENCH_UPDATER
# (another ZuRa.Updater.exe built for the same stand-in port, to compare builds). The stand-in
# listens on the port the Windows build's updater was configured for (-DZURA_STANDIN_PORT).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=$root/build/native
windows=$root/build/windows
work=${ZURA_BENCH_DIR:-/tmp/zura-bench-update}
runs=${ZURA_BENCH_RUNS:-3}
big_mib=${ZURA_BENCH_BIG_MIB:-64}
scenarios=${ZURA_BENCH_SCENARIOS:-whole throttled partial-1 partial-5}
loads=${ZURA_BENCH_LOADS:-idle jobs}
slow_ms=${ZURA_BENCH_SLOW_MS:-10}
slow_block=131072
version=1.25
package="ZuRa program $version"
for program in curl bsdtar zip openssl python3 Xvfb wine; do
  command -v "$program" >/dev/null || { echo "$program is not installed: run scripts/setup" >&2; exit 2; }
done

echo "== building the updater for the stand-in, the managed program, the tools and the download bench"
(
  cd "$root"
  cmake --preset native >/dev/null
  cmake --build --preset native --target zura_storage_standin_program zura_tool >/dev/null
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target zura_updater_for_standin zura_fake_program zura_tool zura_download_bench >/dev/null
)
updater=${ZURA_BENCH_UPDATER:-$windows/bin/for-standin/ZuRa.Updater.exe}
[ -f "$updater" ] || { echo "no updater at $updater" >&2; exit 2; }
managed=$windows/bin/ZuRa\ program.exe

# shellcheck source=scripts/wine-session
source "$root/scripts/wine-session"
# shellcheck source=scripts/standin-session
source "$root/scripts/standin-session"
# shellcheck source=scripts/update-run
source "$root/scripts/update-run"
update_run_init "$root" "$windows" "$native"
job_pids=()
program_pid=
stop_jobs() {
  local pid
  for pid in "${job_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${job_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  job_pids=()
}
cleanup() {
  set +e
  stop_jobs
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  standin_stop
  wine_session_stop
  update_run_cleanup
  rm -rf "$work"
}
rm -rf "$work"
mkdir -p "$work/storage" "$work/packages" "$work/releases"
trap cleanup EXIT

echo "== the packages"
src=$work/src/$package
mkdir -p "$src"
echo "  $package: $(python3 "$root/bench/seeded_files.py" "$src")"
# AES-CTR key stream under a fixed key: the same bytes every run, and no layer can compress them.
# (Read through a process substitution: openssl ends on the broken pipe, which pipefail would count.)
head -c "$((big_mib * 1024 * 1024))" \
  < <(openssl enc -aes-256-ctr -K "$(printf '%064d' 20251216)" -iv "$(printf '%032d' 0)" -in /dev/zero 2>/dev/null) \
  >"$src/data.bin"
printf '%s\r\n' "$version" >"$src/version.txt"
cp "$managed" "$src/ZuRa program.exe"
(cd "$work/src" && zip -q -r "$work/packages/$package.zip" "$package")
rm -rf "$work/src"
key=$root/tests/keys/test_package_signing.key
"$native/bin/zura-tool" sign "$work/packages/$package.zip" --key "$key" >/dev/null
package_bytes=$(stat -c %s "$work/packages/$package.zip")
echo "  $package.zip: $((package_bytes / 1000000)) MB, signed with the test key"

release=$work/releases
echo "  release 1.20: $(python3 "$root/bench/seeded_files.py" "$release/1.20")"
cp "$managed" "$release/1.20/ZuRa program.exe"
printf '1.20\r\n' >"$release/1.20/version.txt"
for step in "1.21 1 21" "1.22 5 22"; do
  read -r next percent seed <<<"$step"
  python3 "$root/bench/releases.py" next "$release/1.20" "$release/$next" "$percent" "$seed"
  printf '%s\r\n' "$next" >"$release/$next/version.txt"
  python3 "$root/bench/releases.py" pack "$release/$next" "ZuRa program $next" "$work/packages/ZuRa program $next.zip"
  "$native/bin/zura-tool" sign "$work/packages/ZuRa program $next.zip" --key "$key" >/dev/null
  echo "  ZuRa program $next.zip: about $percent % of 1.20's bytes changed"
done

standin_serve "$work/storage"
wine_session_start "$windows"
url=$ZURA_STANDIN_URL
token=$ZURA_STANDIN_ACCESS_TOKEN
settings() { curl -sS --fail -d "$1" "$url/_standin/settings" >/dev/null; }
publish() {
  rm -f "$work/storage/"*.zip
  cp "$work/packages/ZuRa program $1.zip" "$work/storage/"
}
echo "== the stand-in serves $work/storage at $url"

# The folder a scenario starts from, with its managed program running; prints the program's pid.
prepare_folder() {
  local scenario=$1 dir=$2
  rm -rf "$dir"
  case $scenario in
  whole | throttled) program_folder_prepare "$dir" 1,20 ;;
  partial-*)
    mkdir -p "$dir"
    cp -r "$release/1.20/." "$dir/"
    printf '[Program]\r\nInstalled Version=1,20\r\n\r\n' >"$dir/ZuRa.Updater.inf"
    ;;
  esac
  cp "$updater" "$dir/ZuRa.Updater.exe"
  rm -f "$(program_marker)"
  program_start "$dir" >/dev/null || return 1
  local pid
  for pid in /proc/[0-9]*; do
    pid=${pid#/proc/}
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "ZuRa program.ex" ] || continue
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "$(basename "$dir")" && { echo "$pid"; return 0; }
  done
  echo "the managed program's process was not found" >&2
  return 1
}

# Prints "WHOLE DOWN" and the marks as NAME=MS (relative to the start) for one update.
run_updater() {
  local scenario=$1 dir=$work/program-$1 events=$work/events target
  case $scenario in
  whole | throttled) target=$version ;;
  partial-1) target=1.21 ;;
  partial-5) target=1.22 ;;
  esac
  local old_pid
  old_pid=$(prepare_folder "$scenario" "$dir")
  python3 "$root/bench/folder_events.py" "$dir" "${target/./,}" "$old_pid" >"$events" &
  local watcher=$!
  for _ in $(seq 500); do grep -q ready "$events" 2>/dev/null && break; sleep 0.01; done
  local start end
  start=$(date +%s%3N)
  timeout 900 "$root/scripts/wine-run" "$WINEPREFIX" "$dir/ZuRa.Updater.exe" >/dev/null 2>&1 || true
  end=$(date +%s%3N)
  # The new program starts as the updater ends; the watcher ends once it has seen it.
  for _ in $(seq 1000); do grep -q '^started ' "$events" && break; sleep 0.01; done
  kill "$watcher" 2>/dev/null || true
  wait "$watcher" 2>/dev/null || true
  program_pid=$(sed -n 's/^started-pid //p' "$events")
  if [ -n "$program_pid" ]; then
    kill "$program_pid" 2>/dev/null || true
    for _ in $(seq 500); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.01; done
    program_pid=
  fi
  if ! grep -qx "$target" <(tr -d '\r' <"$dir/version.txt") || [ -e "$dir/ZuRa.Updater.package" ] ||
    [ -e "$dir/ZuRa.Updater.staging" ] || [ -e "$dir/ZuRa.Updater.download" ] ||
    ! grep -q '^started ' "$events"; then
    echo "the updater did not install $target and start the program (events: $(tr '\n' ' ' <"$events"))" >&2
    exit 1
  fi
  python3 - "$start" "$end" "$events" <<'PY'
import sys
start, end, events = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
marks = {"exit": end}
for line in open(events):
    parts = line.split()
    if len(parts) == 2 and parts[0] != "started-pid" and parts[1].isdigit():
        marks[parts[0]] = int(parts[1])
down = marks["started"] - marks["stopped"] if "started" in marks and "stopped" in marks else -1
print(end - start, down, " ".join(f"{name}={ms - start}" for name, ms in marks.items()))
PY
}

run_curl() {
  local start end
  start=$(date +%s%3N)
  curl -sS --fail -X POST -H "Authorization: Bearer $token" -H "Dropbox-API-Arg: {\"path\": \"/$package.zip\"}" \
    -H 'Content-Length: 0' -o "$work/curl.zip" "$url/2/files/download"
  end=$(date +%s%3N)
  cmp -s "$work/packages/$package.zip" "$work/curl.zip" || { echo "curl did not fetch the package's bytes" >&2; exit 1; }
  rm -f "$work/curl.zip"
  echo $((end - start))
}

run_bsdtar() {
  local start end
  rm -rf "$work/out" && mkdir -p "$work/out"
  start=$(date +%s%3N)
  bsdtar -xf "$work/packages/$package.zip" -C "$work/out"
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
  rm -f "$out" "$work/wine-dl.part" "$work/wine-dl.part.state"
  start=$(date +%s%3N)
  report=$(timeout 600 "$root/scripts/wine-run" "$WINEPREFIX" "$windows/bin/zura-download-bench.exe" --url="$url" \
    --access-token="$token" --item="$package.zip" --out="$(windows_path "$out")" \
    --kept-part="$(windows_path "$work/wine-dl.part")" | tr -d '\r')
  end=$(date +%s%3N)
  cmp -s "$work/packages/$package.zip" "$out" || { echo "zura-download-bench.exe did not fetch the package's bytes" >&2; exit 1; }
  rm -f "$out"
  # "downloaded N bytes in T ms, E progress events, last position P"
  read -r _ _ _ _ inner _ events _ <<<"$report"
  echo "$((end - start)) $inner $events"
}

run_wine_unpack() {
  local start end
  rm -rf "$work/out" && mkdir -p "$work/out"
  start=$(date +%s%3N)
  timeout 600 "$root/scripts/wine-run" "$WINEPREFIX" "$windows/bin/zura-tool.exe" unpack "$@" \
    "$(windows_path "$work/packages/$package.zip")" "$(windows_path "$work/out")" >/dev/null
  end=$(date +%s%3N)
  [ -f "$work/out/$package/data.bin" ] || { echo "zura-tool.exe unpack did not unpack the package" >&2; exit 1; }
  rm -rf "$work/out"
  echo $((end - start))
}

start_jobs() {
  local i
  for i in 1 2; do
    nice -n 19 bash -c 'while :; do :; done' &
    job_pids+=($!)
  done
}

echo "load before: $(uptime)"
: >"$work/results"
for scenario in $scenarios; do
  case $scenario in
  whole | throttled) publish "$version" ;;
  partial-1) publish 1.21 ;;
  partial-5) publish 1.22 ;;
  *) echo "unknown scenario $scenario" >&2; exit 2 ;;
  esac
  if [ "$scenario" = throttled ]; then
    settings "{\"block_size\": $slow_block, \"faults\": {\"slow_ms\": $slow_ms, \"endpoint\": \"/2/files/download\"}}"
  else
    settings "{\"block_size\": $slow_block, \"faults\": {\"slow_ms\": 0}}"
  fi
  echo "== $scenario: one untimed run, then $runs rounds of: $loads"
  run_updater "$scenario" >/dev/null
  # The other programs take turns with the updater, so that none always follows the same one; the
  # loads take turns in every round, so that other work on the machine weighs on both alike.
  tools=(updater)
  case $scenario in
  whole) tools+=(curl bsdtar move wine-dl wine-unpack wine-unpack-batch) ;;
  throttled) tools+=(curl) ;;
  esac
  for ((r = 1; r <= runs; r++)); do
    for load in $loads; do
      [ "$load" = jobs ] && start_jobs
      for ((i = 0; i < ${#tools[@]}; i++)); do
        t=${tools[$(((i + r - 1) % ${#tools[@]}))]}
        case $t in
        updater) line=$(run_updater "$scenario") ;;
        curl) line=$(run_curl) ;;
        bsdtar) line=$(run_bsdtar) ;;
        move) line=$(run_move) ;;
        wine-dl) line=$(run_wine_download) ;;
        wine-unpack) line=$(run_wine_unpack) ;;
        wine-unpack-batch) line=$(run_wine_unpack --flush-batch) ;;
        esac
        echo "$scenario $load $r $t $line" | tee -a "$work/results"
      done
      stop_jobs
    done
  done
done
settings '{"faults": {"slow_ms": 0}}'
echo "load after:  $(uptime)"

python3 - "$work/results" "$package_bytes" <<'PY'
import statistics, sys
results, size = sys.argv[1], int(sys.argv[2])
rows = {}  # (scenario, load, tool) -> list of runs, each a dict
for line in open(results):
    scenario, load, _, tool, *values = line.split()
    run = {}
    if tool == "updater":
        run["whole"], run["down"] = int(values[0]), int(values[1])
        marks = dict((name, int(ms)) for name, ms in (pair.split("=") for pair in values[2:]))
        # check: from the start to the first byte kept (the whole download's kept part, or the
        # staging folder when only what changed is read: that includes the plan, which hashes the
        # installed files); staging: the new installation built while the program runs, up to its
        # end (the close request included); the swap is "down".
        marks["start"] = 0
        firsts = [marks[name] for name in ("download", "staging") if name in marks]
        if firsts:
            marks["first"] = min(firsts)
        spans = [("start", "first", "check"), ("download", "downloaded", "download"), ("staging", "stopped", "staging")]
        for a, b, name in spans:
            if a in marks and b in marks:
                run[name] = marks[b] - marks[a]
    else:
        for name, value in zip(["wall", "inner", "events"], values):
            run[name] = int(value)
    rows.setdefault((scenario, load, tool), []).append(run)

def values(key, field):
    return [r[field] for r in rows.get(key, []) if field in r and r[field] >= 0]

def median(key, field):
    found = values(key, field)
    return statistics.median(found) if found else float("nan")

def cell(key, field):
    found = values(key, field)
    if not found:
        return f"{'n/a':>21}"
    return f"{statistics.median(found) / 1000:6.2f} ({min(found) / 1000:.2f}-{max(found) / 1000:.2f})"

scenarios = sorted({k[0] for k in rows}, key=["whole", "throttled", "partial-1", "partial-5"].index)
loads = sorted({k[1] for k in rows}, key=["idle", "jobs"].index)
fields = [("whole", "whole run"), ("down", "program down"), ("check", "up to the first byte"),
          ("download", "download"), ("staging", "staging")]
print("\nThe updater under Wine: medians (min-max) in seconds")
print(f"  {'scenario':22}" + "".join(f"{name:>22}" for _, name in fields[:3]))
for scenario in scenarios:
    for load in loads:
        key = (scenario, load, "updater")
        print(f"  {scenario + ', ' + load:22}" + "".join(f"{cell(key, field):>22}" for field, _ in fields[:3]))
print(f"  {'':22}" + "".join(f"{name:>22}" for _, name in fields[3:]))
for scenario in scenarios:
    for load in loads:
        key = (scenario, load, "updater")
        print(f"  {scenario + ', ' + load:22}" + "".join(f"{cell(key, field):>22}" for field, _ in fields[3:]))

print("\nThe same work by other programs: medians (min-max) in seconds")
for tool, what, field in [("curl", "curl fetches the package", "wall"), ("bsdtar", "bsdtar unpacks it", "wall"),
                          ("move", "mv moves the old files", "wall"),
                          ("wine-dl", "zura-download-bench.exe, its download", "inner"),
                          ("wine-unpack", "zura-tool.exe unpack", "wall"),
                          ("wine-unpack-batch", "zura-tool.exe unpack --flush-batch", "wall")]:
    for scenario in scenarios:
        for load in loads:
            key = (scenario, load, tool)
            if key in rows:
                print(f"  {what:40} {scenario + ', ' + load:18} {cell(key, field)}")

print("\nGoals (medians; the ratio, then the goal):")
def ratio(line, value, goal, unit=""):
    verdict = "yes" if value <= goal else "NO"
    print(f"  {line:58} {value:6.2f}{unit}  (at most {goal}{unit}: {verdict})")
for load in loads:
    for scenario in ["whole", "throttled"]:
        key = (scenario, load, "updater")
        if key in rows:
            ratio(f"program down, {scenario}, {load}", median(key, "down") / 1000, 1.5, " s")
    for scenario in ["partial-1", "partial-5"]:
        key = (scenario, load, "updater")
        if key in rows:
            print(f"  {'program down, ' + scenario + ', ' + load:58} {median(key, 'down') / 1000:6.2f} s")
for load in loads:
    for scenario in ["whole", "throttled"]:
        key, curl = (scenario, load, "updater"), (scenario, load, "curl")
        if key in rows and curl in rows:
            ratio(f"download / curl, {scenario}, {load}", median(key, "download") / median(curl, "wall"), 4.0)
if ("whole", "idle", "updater") in rows:
    ratio("whole update, whole, idle", median(("whole", "idle", "updater"), "whole") / 1000, 8.0, " s")
for scenario in scenarios:
    idle, jobs = (scenario, "idle", "updater"), (scenario, "jobs", "updater")
    if idle in rows and jobs in rows:
        ratio(f"whole update with the jobs / idle, {scenario}",
              median(jobs, "whole") / median(idle, "whole"), 1.25)
        print(f"  {'program down with the jobs / idle, ' + scenario:58} "
              f"{median(jobs, 'down') / max(median(idle, 'down'), 1):6.2f}")
for load in loads:
    key, unpack = ("whole", load, "updater"), ("whole", load, "wine-unpack")
    if key in rows and unpack in rows:
        print(f"  {'staging / zura-tool.exe unpack, ' + load:58} {median(key, 'staging') / median(unpack, 'wall'):6.2f}")
    if ("whole", load, "wine-unpack-batch") in rows and unpack in rows:
        print(f"  {'zura-tool.exe unpack --flush-batch / without, ' + load:58} "
              f"{median(('whole', load, 'wine-unpack-batch'), 'wall') / median(unpack, 'wall'):6.2f}")
    key, dl = ("whole", load, "updater"), ("whole", load, "wine-dl")
    if key in rows and dl in rows:
        print(f"  {'download / zura-download-bench.exe, ' + load + ' (the window)':58} "
              f"{median(key, 'download') / median(dl, 'inner'):6.2f}")
PY
