/*
 * Reads the range text from left to right: the two helpers cut what they accept off the front of
 * the view, and the parser succeeds only if nothing is left over and the three numbers fit
 * together.
 */
#include "storage/content_range.h"

#include <limits>

namespace zura::storage {

namespace {

// Decimal digits up to the next character that is not one; nothing for no digit or an overflow.
std::optional<std::uint64_t> TakeNumber(std::string_view& text) {
  std::uint64_t value = 0;
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    const auto digit = static_cast<std::uint64_t>(text[digits] - '0');
    // Tested before multiplying, so value never wraps: at 1844674407370955161 a next digit 5 still
    // gives the 64-bit maximum, while 6 lowers the limit by one and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  text.remove_prefix(digits);
  return value;
}

bool TakeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view text) {
  constexpr std::string_view kUnit = "bytes ";
  if (!text.starts_with(kUnit)) return std::nullopt;
  text.remove_prefix(kUnit.size());
  const std::optional<std::uint64_t> first = TakeNumber(text);
  if (!first || !TakeChar(text, '-')) return std::nullopt;
  const std::optional<std::uint64_t> last = TakeNumber(text);
  if (!last || !TakeChar(text, '/')) return std::nullopt;
  const std::optional<std::uint64_t> total = TakeNumber(text);
  // Positions count from 0, so "bytes 0-999/1000" passes and "bytes 0-1000/1000" does not.
  if (!total || !text.empty() || *first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

}  // namespace zura::storage
