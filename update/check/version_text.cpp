/*
 * Turns package file names into version texts and version texts into numbers. PackageNameVersion
 * does the cutting; ServerVersionFromPackageName adds the comma form, and IsReleaseVersion uses
 * the same cut to prove that a version survives the trip through a file name. ParseVersionNumber
 * accepts points and commas alike, so both forms compare.
 */
#include "update/check/version_text.h"

#include <algorithm>
#include <charconv>

#include "util/ascii_case.h"

namespace zura {

namespace {

constexpr std::string_view kPackagePrefix = "zura program";
// Counting from 1, the name's 13th character separates prefix and version and is skipped.
constexpr size_t kVersionStart = 13;
constexpr size_t kVersionMaxLength = 10;
constexpr std::string_view kReleaseNamePrefix = "ZuRa program ";
constexpr std::string_view kReleaseNameSuffix = ".zip";

// One left-to-right pass, as a replace-all does: what the removal joins together is not searched
// again.
std::string RemoveAllIgnoringCase(std::string_view text, std::string_view what) {
  // The search runs on lower-case copies while the result is taken from the original, so positions
  // must match in both. An empty search text would never advance the loop; callers pass fixed
  // extensions.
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

std::optional<std::string> PackageNameVersion(std::string_view fileName) {
  if (!HasPackagePrefix(fileName)) return std::nullopt;
  // The size test keeps substr from throwing on a name that ends at the prefix, which gives an
  // empty version. "ZuRa program 1.25.zip" is cut to "1.25.zip", and the loop below leaves "1.25".
  std::string version(fileName.size() > kVersionStart ? fileName.substr(kVersionStart, kVersionMaxLength) : "");
  for (const std::string_view extension : {".zip", ".rar", ".txt"}) version = RemoveAllIgnoringCase(version, extension);
  return version;
}

std::string ServerVersionFromPackageName(std::string_view fileName) {
  const std::optional<std::string> version = PackageNameVersion(fileName);
  return version ? CommaVersion(*version) : std::string(fileName);
}

// "1.2345" passes, as its extension just fits into the 10 characters; "1.23456" would read back as
// "1.23456.zi" and fails. A second point fails too, because it lands in the part after the first.
bool IsReleaseVersion(std::string_view version) {
  const size_t point = version.find('.');
  const auto digits = [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (point == std::string_view::npos || !digits(version.substr(0, point)) || !digits(version.substr(point + 1))) {
    return false;
  }
  // The updater reads at most 10 characters, which may end inside ".zip" ("1.2345678.z"): only a
  // version it reads back whole is one it can install.
  return PackageNameVersion(ReleasePackageName(version)) == version;
}

std::string ReleasePackageName(std::string_view version) {
  return std::string(kReleaseNamePrefix).append(version).append(kReleaseNameSuffix);
}

std::optional<std::string> ReleaseVersionOfPackageName(std::string_view fileName) {
  // Unlike HasPackagePrefix, this match is case-sensitive. The length test keeps the subtraction
  // below from wrapping around.
  if (fileName.size() < kReleaseNamePrefix.size() + kReleaseNameSuffix.size() ||
      !fileName.starts_with(kReleaseNamePrefix) || !fileName.ends_with(kReleaseNameSuffix)) {
    return std::nullopt;
  }
  const std::string_view version = fileName.substr(
      kReleaseNamePrefix.size(), fileName.size() - kReleaseNamePrefix.size() - kReleaseNameSuffix.size());
  if (!IsReleaseVersion(version)) return std::nullopt;
  return std::string(version);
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
  // The sign is taken off by hand because from_chars does not accept a plus. A sign alone leaves
  // no digits and is refused below.
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  size_t separators = 0;
  size_t digits = 0;
  for (const char c : text) {
    if (c == '.' || c == ',') {
      ++separators;
      // from_chars knows only the point as separator, whatever the locale, so "1,25" is parsed as
      // "1.25".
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
  // A value out of double's range or a text not read to its end yields nothing, not a partial
  // number.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace zura
