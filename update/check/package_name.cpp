#include "update/check/package_name.h"

#include <string>

#include "platform/unicode.h"
#include "util/ascii_case.h"

namespace zura {

namespace {

constexpr size_t kMaxNameUnits = 255;
constexpr std::string_view kForbiddenCharacters = "\\/:*?\"<>|";

bool IsWellFormedUtf8(std::string_view text) {
  std::string again;
  for (const char32_t codePoint : platform::Utf8ToCodePoints(text)) platform::AppendUtf8(again, codePoint);
  return again == text;
}

size_t Utf16Units(std::string_view utf8) { return platform::Utf8ToUtf16(utf8).size(); }

// Windows takes these as devices whatever follows the first dot, and ignores spaces before it.
bool IsReservedDeviceName(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string upper = AsciiUpperCase(base);
  for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
    if (upper == device) return true;
  }
  // COM0 to COM9 and LPT0 to LPT9, and with the superscript digits 1 to 3 that Windows also reserves.
  if (upper.starts_with("COM") || upper.starts_with("LPT")) {
    const std::string_view number = std::string_view(upper).substr(3);
    if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
    for (const std::string_view superscript : {"\u00B9", "\u00B2", "\u00B3"}) {
      if (number == superscript) return true;
    }
  }
  return false;
}

}  // namespace

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || kForbiddenCharacters.find(c) != std::string_view::npos) return false;
  }
  return IsWellFormedUtf8(name) && Utf16Units(name) <= kMaxNameUnits && !IsReservedDeviceName(name);
}

}  // namespace zura
