/*
 * Converts UTF-8 names to UTF-16 and judges them unit by unit, without asking the system. The name
 * check tests length and encoding first, then the ending, the characters and last the device
 * names. The device test and the comparison fold case through the same table lookup, so they
 * cannot disagree on a letter.
 */
#include "platform/windows_names.h"

#include <algorithm>
#include <string>

#include "platform/unicode.h"

namespace zura::platform {

namespace {

struct UpperCasePair {
  char16_t lower;
  char16_t upper;
};

// Entries must ascend by lower, because WindowsUpperCase finds them by binary search; one out of
// place could make lookups miss.
constexpr UpperCasePair kUpperCase[] = {
#include "platform/windows_upper_case_table.inc"
};

constexpr std::u16string_view kDevices[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
constexpr std::u16string_view kNumberedDevices[] = {u"COM", u"LPT"};
// Windows counts the superscript digits of Latin-1 as digits of a device's number.
constexpr std::u16string_view kDeviceDigits = u"0123456789\u00B9\u00B2\u00B3";

bool IsDeviceName(std::u16string_view name) {
  // The part before the first dot, spaces at its end dropped, as Windows reads a device's name.
  name = name.substr(0, name.find(u'.'));
  while (!name.empty() && name.back() == u' ') name.remove_suffix(1);
  std::u16string upper(name);
  for (char16_t& unit : upper) unit = WindowsUpperCase(unit);
  if (std::find(std::begin(kDevices), std::end(kDevices), upper) != std::end(kDevices)) return true;
  // "Com1 .log" arrives here as "COM1": four units, a digit last and "COM" before it, so a device.
  // "COM10" has five units and is not.
  return upper.size() == 4 && kDeviceDigits.find(upper[3]) != std::u16string_view::npos &&
         std::find(std::begin(kNumberedDevices), std::end(kNumberedDevices), std::u16string_view(upper).substr(0, 3)) !=
             std::end(kNumberedDevices);
}

bool IsRefusedCharacter(char16_t unit) {
  return unit < 0x20 || unit == 0x7F || std::u16string_view(u"<>:\"/\\|?*").find(unit) != std::u16string_view::npos;
}

}  // namespace

char16_t WindowsUpperCase(char16_t unit) {
  const auto found = std::lower_bound(std::begin(kUpperCase), std::end(kUpperCase), unit,
                                      [](const UpperCasePair& pair, char16_t value) { return pair.lower < value; });
  // The search stops at the first entry not below unit, which may be a later one or the end, so
  // only an exact match is mapped.
  return found != std::end(kUpperCase) && found->lower == unit ? found->upper : unit;
}

bool IsPlainWindowsName(std::string_view name) {
  const std::u16string units = Utf8ToUtf16(name);
  // Ill-formed UTF-8 would reach the system as U+FFFD, another name than the one written.
  if (units.empty() || units.size() > kWindowsNameMaxUnits || Utf16ToUtf8(units) != name) return false;
  if (units.back() == u'.' || units.back() == u' ') return false;
  if (std::any_of(units.begin(), units.end(), IsRefusedCharacter)) return false;
  return !IsDeviceName(units);
}

int CompareWindowsNames(std::string_view a, std::string_view b) {
  const std::u16string unitsA = Utf8ToUtf16(a);
  const std::u16string unitsB = Utf8ToUtf16(b);
  const size_t common = std::min(unitsA.size(), unitsB.size());
  for (size_t i = 0; i < common; ++i) {
    const char16_t upperA = WindowsUpperCase(unitsA[i]);
    const char16_t upperB = WindowsUpperCase(unitsB[i]);
    if (upperA != upperB) return upperA < upperB ? -1 : 1;
  }
  // The common length matched, so the shorter name sorts first: "ab" against "ABC" gives -1.
  if (unitsA.size() == unitsB.size()) return 0;
  return unitsA.size() < unitsB.size() ? -1 : 1;
}

}  // namespace zura::platform
