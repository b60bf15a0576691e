#include "update/version_text.h"

#include <algorithm>
#include <charconv>

#include "util/ascii_case.h"

namespace zura {

namespace {

constexpr std::string_view kPackagePrefix = "zura program";
// Counting from 1, the name's 13th character separates prefix and version and is skipped.
constexpr size_t kVersionStart = 13;
constexpr size_t kVersionMaxLength = 10;

// One left-to-right pass, as a replace-all does: what the removal joins together is not searched
// again.
std::string RemoveAllIgnoringCase(std::string_view text, std::string_view what) {
  const std::string lowerText = AsciiLowerCase(text);
  const std::string lowerWhat = AsciiLowerCase(what);
  std::string result;
  size_t position = 0;
  for (size_t found; (found = lowerText.find(lowerWhat, position)) != std::string::npos;
       position = found + what.size()) {
    result.append(text.substr(position, found - position));
  }
  result.append(text.substr(position));
  return result;
}

}  // namespace

bool HasPackagePrefix(std::string_view fileName) {
  return AsciiLowerCase(fileName.substr(0, kPackagePrefix.size())) == kPackagePrefix;
}

std::string ServerVersionFromPackageName(std::string_view fileName) {
  if (!HasPackagePrefix(fileName)) return std::string(fileName);
  std::string version(fileName.size() > kVersionStart ? fileName.substr(kVersionStart, kVersionMaxLength) : "");
  for (const std::string_view extension : {".zip", ".rar", ".txt"}) version = RemoveAllIgnoringCase(version, extension);
  return CommaVersion(version);
}

std::string CommaVersion(std::string_view version) {
  std::string result(version);
  std::replace(result.begin(), result.end(), '.', ',');
  return result;
}

std::optional<double> ParseVersionNumber(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);

  std::string number;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  size_t separators = 0;
  size_t digits = 0;
  for (const char c : text) {
    if (c == '.' || c == ',') {
      ++separators;
      number += '.';
    } else if (c >= '0' && c <= '9') {
      ++digits;
      number += c;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || separators > 1) return std::nullopt;

  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace zura
