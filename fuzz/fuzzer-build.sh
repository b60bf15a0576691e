# Sourced by the fuzz scripts.
#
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
  local newest
  newest=$(ls -t "${sources[@]}" $(find "$root" -name '*.h' -not -path "$root/build/*") | head -1)
  if [ -x "$binary" ] && [ ! "$newest" -nt "$binary" ]; then return 0; fi
  echo "fuzz: building $(basename "$binary")"
  clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer -I"$root" \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "${sources[@]}" "$@" -o "$binary"
}
