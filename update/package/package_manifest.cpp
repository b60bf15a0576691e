#include "update/package/package_manifest.h"

#include <cstdio>
#include <stdexcept>

namespace zura::update {

namespace {

constexpr std::string_view kUtf8Encoding = "utf-8";
constexpr std::string_view kOemEncoding = "oem";
constexpr size_t kDigestHexSize = 64;
constexpr size_t kDateTimeSize = 19;  // YYYY-MM-DDThh:mm:ss
constexpr std::uint64_t kMaxSize = ~std::uint64_t{0};

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// A byte of a name that is written as "%XX": the only spelling such a byte has, and the only
// bytes that have it, so a name has one spelling.
bool NeedsEscape(unsigned char byte) { return byte < 0x20 || byte >= 0x7F || byte == '%'; }

std::string EscapeName(std::string_view name) {
  std::string text;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (NeedsEscape(byte)) {
      text += '%';
      text += kUpperHexDigits[byte >> 4];
      text += kUpperHexDigits[byte & 0x0F];
    } else {
      text += c;
    }
  }
  return text;
}

int HexValue(char c, const char* digits) {
  for (int value = 0; value < 16; ++value) {
    if (digits[value] == c) return value;
  }
  return -1;
}

std::optional<std::string> UnescapeName(std::string_view text) {
  std::string name;
  for (size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte != '%') {
      if (NeedsEscape(byte)) return std::nullopt;
      name += text[at];
      continue;
    }
    if (text.size() - at < 3) return std::nullopt;
    const int high = HexValue(text[at + 1], kUpperHexDigits);
    const int low = HexValue(text[at + 2], kUpperHexDigits);
    if (high < 0 || low < 0) return std::nullopt;
    const auto escaped = static_cast<unsigned char>(high << 4 | low);
    if (!NeedsEscape(escaped)) return std::nullopt;
    name += static_cast<char>(escaped);
    at += 2;
  }
  return name;
}

std::optional<platform::Sha256Digest> ParseDigest(std::string_view text) {
  platform::Sha256Digest digest{};
  if (text.size() != kDigestHexSize) return std::nullopt;
  for (size_t i = 0; i < digest.size(); ++i) {
    const int high = HexValue(text[2 * i], kHexDigits);
    const int low = HexValue(text[2 * i + 1], kHexDigits);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return digest;
}

std::optional<std::uint64_t> ParseDecimal(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (kMaxSize - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A field of fixed width: exactly its digits, its value at most max.
std::optional<unsigned> ParseFixedDecimal(std::string_view text, unsigned max) {
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

std::string FormatDateTime(std::uint16_t date, std::uint16_t time) {
  char text[32];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u:%02u:%02u", 1980u + (date >> 9), (date >> 5) & 0x0Fu,
                date & 0x1Fu, static_cast<unsigned>(time >> 11), (time >> 5) & 0x3Fu, (time & 0x1Fu) * 2);
  return text;
}

bool ParseDateTime(std::string_view text, std::uint16_t& date, std::uint16_t& time) {
  if (text.size() != kDateTimeSize || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':') {
    return false;
  }
  const std::optional<unsigned> year = ParseFixedDecimal(text.substr(0, 4), 1980 + 127);
  const std::optional<unsigned> month = ParseFixedDecimal(text.substr(5, 2), 15);
  const std::optional<unsigned> day = ParseFixedDecimal(text.substr(8, 2), 31);
  const std::optional<unsigned> hour = ParseFixedDecimal(text.substr(11, 2), 31);
  const std::optional<unsigned> minute = ParseFixedDecimal(text.substr(14, 2), 63);
  const std::optional<unsigned> second = ParseFixedDecimal(text.substr(17, 2), 62);
  if (!year || *year < 1980 || !month || !day || !hour || !minute || !second || *second % 2 != 0) return false;
  date = static_cast<std::uint16_t>((*year - 1980) << 9 | *month << 5 | *day);
  time = static_cast<std::uint16_t>(*hour << 11 | *minute << 5 | *second / 2);
  return true;
}

// The next field up to a space; the rest of the line stays in line.
std::string_view NextField(std::string_view& line) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) {
    const std::string_view field = line;
    line = {};
    return field;
  }
  const std::string_view field = line.substr(0, space);
  line.remove_prefix(space + 1);
  return field;
}

std::optional<ManifestEntry> ParseLine(std::string_view line) {
  ManifestEntry entry;
  const std::optional<platform::Sha256Digest> digest = ParseDigest(NextField(line));
  const std::optional<std::uint64_t> size = ParseDecimal(NextField(line));
  const std::string_view attributes = NextField(line);
  const int attributesHigh = attributes.size() == 2 ? HexValue(attributes[0], kHexDigits) : -1;
  const int attributesLow = attributes.size() == 2 ? HexValue(attributes[1], kHexDigits) : -1;
  if (!digest || !size || attributesHigh < 0 || attributesLow < 0) return std::nullopt;
  if (!ParseDateTime(NextField(line), entry.dosDate, entry.dosTime)) return std::nullopt;
  const std::string_view encoding = NextField(line);
  if (encoding == kUtf8Encoding) {
    entry.nameEncoding = NameEncoding::Utf8;
  } else if (encoding == kOemEncoding) {
    entry.nameEncoding = NameEncoding::Oem;
  } else {
    return std::nullopt;
  }
  std::optional<std::string> name = UnescapeName(line);
  if (!name || name->empty() || *name == kPackageManifestName) return std::nullopt;
  entry.storedName = std::move(*name);
  entry.sha256 = *digest;
  entry.size = *size;
  entry.dosAttributes = static_cast<std::uint8_t>(attributesHigh << 4 | attributesLow);
  return entry;
}

}  // namespace

std::string FormatPackageManifest(const PackageManifest& manifest) {
  if (manifest.entries.size() > kPackageManifestMaxEntries) {
    throw std::invalid_argument("a package holds at most 65,534 entries besides its manifest");
  }
  std::string text(kPackageManifestFirstLine);
  text += '\n';
  for (const ManifestEntry& entry : manifest.entries) {
    if (entry.storedName.empty()) throw std::invalid_argument("an entry without a name cannot be listed");
    if (entry.storedName == kPackageManifestName) {
      throw std::invalid_argument("an entry named like the manifest cannot be listed");
    }
    for (const std::uint8_t byte : entry.sha256) {
      text += kHexDigits[byte >> 4];
      text += kHexDigits[byte & 0x0F];
    }
    text += ' ';
    text += std::to_string(entry.size);
    text += ' ';
    text += kHexDigits[entry.dosAttributes >> 4];
    text += kHexDigits[entry.dosAttributes & 0x0F];
    text += ' ';
    text += FormatDateTime(entry.dosDate, entry.dosTime);
    text += ' ';
    text += entry.nameEncoding == NameEncoding::Utf8 ? kUtf8Encoding : kOemEncoding;
    text += ' ';
    text += EscapeName(entry.storedName);
    text += '\n';
  }
  if (text.size() > kPackageManifestMaxSize) throw std::invalid_argument("the manifest would exceed 16 MiB");
  return text;
}

std::optional<PackageManifest> ParsePackageManifest(std::string_view text) {
  if (text.size() > kPackageManifestMaxSize) return std::nullopt;
  const std::string firstLine = std::string(kPackageManifestFirstLine) + "\n";
  if (text.substr(0, firstLine.size()) != firstLine) return std::nullopt;
  text.remove_prefix(firstLine.size());
  PackageManifest manifest;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // the last line ends with LF too
    if (manifest.entries.size() == kPackageManifestMaxEntries) return std::nullopt;
    std::optional<ManifestEntry> entry = ParseLine(text.substr(0, end));
    if (!entry) return std::nullopt;
    manifest.entries.push_back(std::move(*entry));
    text.remove_prefix(end + 1);
  }
  return manifest;
}

}  // namespace zura::update
