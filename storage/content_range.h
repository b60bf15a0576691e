#pragma once
// The Content-Range header of a partial reply ("bytes 100-199/1000"), read strictly: a reply to a
// range request is believed only when it says exactly which bytes of which whole it carries.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zura::storage {

struct ContentRange {
  std::uint64_t first = 0;  // the first byte carried
  std::uint64_t last = 0;   // the last byte carried, inclusive
  std::uint64_t total = 0;  // the size of the whole
};

// Nothing unless the text is "bytes FIRST-LAST/TOTAL" in decimal with FIRST <= LAST < TOTAL; an
// unknown total ("/*") or the unsatisfied form ("bytes */TOTAL") is nothing too.
std::optional<ContentRange> ParseContentRange(std::string_view text);

}  // namespace zura::storage
