# Sourced by the fuzz scripts.

#   up_to_date BINARY SOURCE...
# True when BINARY exists and neither a SOURCE nor any header of the project is newer.
up_to_date() {
  local root binary=$1 newest
  shift
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  newest=$(ls -t "$@" $(find "$root" -name '*.h' -not -path "$root/build/*") | head -1)
  [ -x "$binary" ] && [ ! "$newest" -nt "$binary" ]
}

#   fuzzer_build BINARY SOURCE... [-- LINK_FLAG...]
# Builds one fuzzer with clang (libFuzzer, ASan, UBSan), again only when one of its sources or any
# header of the project is newer than the binary.
fuzzer_build() {
  local root binary sources=()
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  binary=$1
  shift
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    sources+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift
  if up_to_date "$binary" "${sources[@]}"; then return 0; fi
  echo "fuzz: building $(basename "$binary")"
  clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer -I"$root" \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "${sources[@]}" "$@" -o "$binary"
}

#   fuzzer_run BINARY SECONDS FLAG...
# Runs a built fuzzer from its own folder on "corpus" and "seeds" for SECONDS, keeping the whole
# output in last-run.log there. A clean run prints only its final figures; a finding prints the
# report without the progress lines, and the input that shows it stays in the folder as crash-*,
# leak-*, timeout-* or oom-*.
fuzzer_run() {
  local binary=$1 seconds=$2
  shift 2
  echo "fuzz: running $(basename "$binary") for ${seconds}s"
  cd "$(dirname "$binary")"
  if "./$(basename "$binary")" -max_total_time="$seconds" -print_final_stats=1 "$@" corpus seeds >last-run.log 2>&1; then
    grep -E '^(Done|stat::)' last-run.log
  else
    local rc=$?
    grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|INITED|RELOAD)' last-run.log | tail -n 80
    return $rc
  fi
}
