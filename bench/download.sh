#!/usr/bin/env bash
# Times the storage client's download of a 1 GiB item from the storage stand-in on 127.0.0.1
# against curl fetching the same bytes from the same endpoint with the same headers. The client
# runs as the updater runs it (zura-download-bench: the listing for the item's size and content
# hash, then TAdvDropBox::Download into a file, checked); curl only writes what it receives. Both
# are timed as whole processes, taking turns (the order swaps every run), 5 runs each after one
# untimed warm-up run of each (the stand-in hashes the item for its first listing). The script
# prints every run, the medians, the ratio, the client's peak memory (max RSS), and the load
# average before and after, since other work on the machine shows in the figures.
#
#   bench/download.sh [BUILD_DIR]     default: build/native (build the native preset first)
#
# Environment: ZURA_BENCH_DIR (default /dev/shm/zura-bench-download: the item, the stand-in's root
# and the downloads, about 2 GiB at a time), ZURA_BENCH_RUNS (default 5), ZURA_BENCH_MIB (default 1024).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/native}")
client=$build/bin/zura-download-bench
standin=$build/bin/zura-storage-standin
work=${ZURA_BENCH_DIR:-/dev/shm/zura-bench-download}
runs=${ZURA_BENCH_RUNS:-5}
mib=${ZURA_BENCH_MIB:-1024}
token=bench-access-token
item=bench-package.zip
for program in "$client" "$standin"; do
  [ -x "$program" ] || { echo "no $program: cmake --build --preset native first" >&2; exit 2; }
done
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (Debian package time)" >&2; exit 2; }

standin_pid=
cleanup() {
  if [ -n "$standin_pid" ]; then kill "$standin_pid" 2>/dev/null || true; wait "$standin_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
rm -rf "$work"
mkdir -p "$work/root"
trap cleanup EXIT

# The item: AES-CTR key stream under a fixed key, so every run of the script times the same bytes,
# and bytes that no layer could compress.
# (Read through a process substitution: openssl ends on the broken pipe, which pipefail would count.)
head -c "$((mib * 1024 * 1024))" \
  < <(openssl enc -aes-256-ctr -K "$(printf '%064d' 20251215)" -iv "$(printf '%032d' 0)" -in /dev/zero 2>/dev/null) \
  >"$work/root/$item"
echo "item: $(stat -c %s "$work/root/$item") bytes at $work/root/$item"

"$standin" --root="$work/root" --access-token="$token" --url-file="$work/url" --quiet >/dev/null &
standin_pid=$!
for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.1; done
[ -s "$work/url" ] || { echo "the stand-in did not start" >&2; exit 1; }
url=$(cat "$work/url")

# One process of each, run through /usr/bin/time; prints "WALL_MS MAX_RSS_KIB CPU_MS" (CPU: user + system).
run_one() {
  local out="$work/$1.out" start end
  rm -f "$out"
  start=$(date +%s%N)
  case $1 in
    zura)
      /usr/bin/time -f '%M %U %S' -o "$work/rss" "$client" --url="$url" --access-token="$token" --item="$item" \
        --out="$out" >"$work/zura.log"
      ;;
    curl)
      # The download endpoint takes a POST without a body: no form Content-Type, an explicit length.
      /usr/bin/time -f '%M %U %S' -o "$work/rss" curl -sS --fail -X POST -H "Authorization: Bearer $token" \
        -H "Dropbox-API-Arg: {\"path\": \"/$item\"}" -H 'Content-Length: 0' -o "$out" "$url/2/files/download"
      ;;
  esac
  end=$(date +%s%N)
  local rss user system
  read -r rss user system <"$work/rss"
  echo "$(((end - start) / 1000000)) $rss $(awk -v u="$user" -v s="$system" 'BEGIN { printf "%d", (u + s) * 1000 }')"
}

echo "load before: $(uptime)"
# The warm-up also proves that both fetch the item's exact bytes, and that the stand-in had to send
# them once: the fleet shares one account, whose service counts bytes as well as requests.
size=$(stat -c %s "$work/root/$item")
for t in zura curl; do
  curl -sS --fail -X DELETE "$url/_standin/counters" >/dev/null
  run_one $t >/dev/null
  cmp -s "$work/root/$item" "$work/$t.out" || { echo "$t did not fetch the item's bytes" >&2; exit 1; }
  rm -f "$work/$t.out"
  sent=$(curl -sS --fail "$url/_standin/bytes?endpoint=/2/files/download")
  echo "$t: the stand-in sent $sent download bytes for the $size-byte item"
  [ "$sent" = "$size" ] || { echo "$t cost the stand-in $sent bytes, not $size" >&2; exit 1; }
done

zura_ms=() curl_ms=() zura_rss=() curl_rss=() zura_cpu=() curl_cpu=()
for ((r = 1; r <= runs; r++)); do
  order="zura curl"
  ((r % 2 == 0)) && order="curl zura"
  for t in $order; do
    read -r ms rss cpu < <(run_one $t)
    rm -f "$work/$t.out"
    if [ $t = zura ]; then
      zura_ms+=("$ms") zura_rss+=("$rss") zura_cpu+=("$cpu")
      echo "run $r zura $ms ms (CPU $cpu ms), max RSS $((rss / 1024)) MiB   ($(cat "$work/zura.log"))"
    else
      curl_ms+=("$ms") curl_rss+=("$rss") curl_cpu+=("$cpu")
      echo "run $r curl $ms ms (CPU $cpu ms), max RSS $((rss / 1024)) MiB"
    fi
  done
done
echo "load after:  $(uptime)"

python3 - "$mib" "${zura_ms[*]}" "${curl_ms[*]}" "${zura_rss[*]}" "${curl_rss[*]}" "${zura_cpu[*]}" "${curl_cpu[*]}" <<'PY'
import statistics, sys
mib = int(sys.argv[1])
zura, curl, zura_rss, curl_rss, zura_cpu, curl_cpu = ([int(x) for x in arg.split()] for arg in sys.argv[2:8])
def line(name, values):
    median = statistics.median(values)
    spread = (max(values) - min(values)) / median * 100
    print(f"{name:5} median {median:6.0f} ms ({mib / median * 1000:5.0f} MiB/s)   min {min(values)} max {max(values)} (spread {spread:.0f}%)")
    return median
print()
z, c = line("zura", zura), line("curl", curl)
print(f"\nzura / curl = {z / c:.2f}   (target <= 1.10)")
print(f"CPU (user + system) medians: zura {statistics.median(zura_cpu):.0f} ms, curl {statistics.median(curl_cpu):.0f} ms")
print(f"zura peak memory {max(zura_rss) / 1024:.1f} MiB max RSS (target < 64); curl {max(curl_rss) / 1024:.1f} MiB")
PY
