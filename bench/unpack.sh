#!/usr/bin/env bash
# Times `zura-tool unpack` against bsdtar and Info-ZIP's unzip on the same seeded package of about
# 200 MB (about 2,000 files, text-like and random, made by `zip -r` at its default level), each
# extracting into an empty folder on tmpfs. The tools take turns, 5 runs each; the script prints
# every run, the medians and the ratios.
#
#   bench/unpack.sh [ZURA_TOOL]     default: build/native/bin/zura-tool (build the native preset first)
#
# Environment: ZURA_BENCH_DIR (default /dev/shm/zura-bench-unpack), ZURA_BENCH_RUNS (default 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$(realpath "${1:-$root/build/native/bin/zura-tool}")
work=${ZURA_BENCH_DIR:-/dev/shm/zura-bench-unpack}
runs=${ZURA_BENCH_RUNS:-5}
[ -x "$tool" ] || { echo "no zura-tool at $tool: cmake --build --preset native first" >&2; exit 2; }

rm -rf "$work"
mkdir -p "$work/src"
trap 'rm -rf "$work"' EXIT

# The package: seeded, so every run of the script times the same bytes.
echo "package: $(python3 "$root/bench/seeded_files.py" "$work/src")"
(cd "$work/src" && zip -q -r "$work/package.zip" .)
rm -rf "$work/src"
echo "archive: $(du -m "$work/package.zip" | cut -f1) MB at $work/package.zip"

run_one() {
  local out="$work/out"
  rm -rf "$out" && mkdir -p "$out"
  local start end
  start=$(date +%s%N)
  case $1 in
    zura) "$tool" unpack "$work/package.zip" "$out" >/dev/null ;;
    bsdtar) bsdtar -xf "$work/package.zip" -C "$out" ;;
    unzip) unzip -o -q "$work/package.zip" -d "$out" ;;
  esac
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

# One untimed round warms the page cache and the programs.
for t in zura bsdtar unzip; do run_one $t >/dev/null; done

declare -A times
for ((r = 1; r <= runs; r++)); do
  for t in zura bsdtar unzip; do
    ms=$(run_one $t)
    times[$t]+="$ms "
    echo "run $r $t ${ms} ms"
  done
done
rm -rf "$work/out"

python3 - "${times[zura]}" "${times[bsdtar]}" "${times[unzip]}" <<'PY'
import statistics, sys
zura, bsdtar, unzip = ([int(x) for x in arg.split()] for arg in sys.argv[1:4])
def line(name, values):
    median = statistics.median(values)
    spread = (max(values) - min(values)) / median * 100
    print(f"{name:8} median {median:7.0f} ms   min {min(values)} max {max(values)} (spread {spread:.0f}%)")
    return median
print()
z, b, u = line("zura", zura), line("bsdtar", bsdtar), line("unzip", unzip)
print(f"\nzura / bsdtar = {z / b:.2f}   (target <= 1.0)")
print(f"zura / unzip  = {z / u:.2f}   (target <= 0.5)")
PY
