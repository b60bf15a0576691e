// File names as Windows treats them, decided the same on every system: which names it would write
// otherwise or take for a device, and which two it takes for one. Under Wine the comparison is also
// held against the system's own.

#include "platform/windows_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "platform/file_name_order.h"
#include "platform/unicode.h"

namespace zura::platform {
namespace {

TEST(WindowsNames, KeepsPlainNamesAndRefusesWhatWindowsWouldChange) {
  const std::string longest(kWindowsNameMaxUnits, 'a');
  // 255 units of three UTF-8 bytes each, and one of four bytes (two units) too many.
  std::string longestWide;
  for (size_t i = 0; i < kWindowsNameMaxUnits; ++i) longestWide += "\xE2\x82\xAC";
  const struct {
    std::string name;
    bool plain;
  } cases[] = {
      {"ZuRa.Updater.exe", true},
      {"readme.txt", true},
      {" leading space", true},
      {".hidden", true},
      {"a..b", true},
      {"\xC3\xBC"
       "ber.txt",
       true},
      {"CONFIG.SYS", true},
      {"CONSOLE", true},
      {"com10", true},
      {"LPT", true},
      {"nul-device.txt", true},
      {"COMx", true},
      {"CON_", true},
      {longest, true},
      {longestWide, true},
      {"", false},
      {".", false},
      {"..", false},
      {"ZuRa.Updater.exe.", false},
      {"ZuRa.Updater.exe ", false},
      {"a. .", false},
      {"CON", false},
      {"con", false},
      {"Con.txt", false},
      {"nul.tar.gz", false},
      {"AUX .log", false},
      {"prn", false},
      {"COM1", false},
      {"com9.log", false},
      {"COM0", false},
      {"lpt5", false},
      {"LPT0.dat", false},
      {"COM\xC2\xB9", false},         // COM¹
      {"lpt\xC2\xB2.txt", false},     // LPT²
      {"COM\xC2\xB3 .x", false},      // COM³
      {"CONIN$", false},
      {"conout$.txt", false},
      {"a\tb", false},
      {std::string("a\0b", 3), false},
      {"a\x1F", false},
      {"a\x7F", false},
      {"a<b", false},
      {"a>b", false},
      {"a:b", false},
      {"a\"b", false},
      {"a/b", false},
      {"a\\b", false},
      {"a|b", false},
      {"a?b", false},
      {"a*b", false},
      {"\xC3", false},               // cut-off UTF-8
      {"\xC0\xAF", false},           // overlong "/"
      {"\xED\xA0\x80", false},       // a surrogate
      {longest + "a", false},
      {longestWide + "\xF0\x9F\x98\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlainWindowsName(c.name), c.plain) << '"' << c.name << '"';
}

TEST(WindowsNames, ComparesWithCaseIgnoredAsWindowsDoes) {
  const struct {
    std::string a;
    std::string b;
    bool same;
  } cases[] = {
      {"Readme.txt", "README.TXT", true},
      {"ZuRa.Updater.manifest", "zura.updater.MANIFEST", true},
      {"\xC3\xBC"  // ü
       "ber",
       "\xC3\x9C"  // Ü
       "BER",
       true},
      {"\xCF\x82", "\xCE\xA3", true},            // ς and Σ
      {"\xD0\xB4", "\xD0\x94", true},            // д and Д
      {"\xEF\xBD\x81", "\xEF\xBC\xA1", true},    // fullwidth a and A
      {"\xC3\x9F", "SS", false},                 // ß is not upper-cased to two letters
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", false},  // outside the BMP nothing is upper-cased
      {"a", "a ", false},
      {"a.txt", "a.txt.", false},
      {"a", "b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(SameWindowsName(c.a, c.b), c.same);
    EXPECT_EQ(CompareWindowsNames(c.a, c.b), -CompareWindowsNames(c.b, c.a));
  }
  EXPECT_LT(CompareWindowsNames("a", "B"), 0);
  EXPECT_GT(CompareWindowsNames("b", "A"), 0);
  EXPECT_LT(CompareWindowsNames("ab", "ABC"), 0);
  EXPECT_EQ(WindowsUpperCase(u'a'), u'A');
  EXPECT_EQ(WindowsUpperCase(u'A'), u'A');
  EXPECT_EQ(WindowsUpperCase(u'1'), u'1');
  EXPECT_EQ(WindowsUpperCase(0xD801), 0xD801);
}

// Where the system compares names with case ignored (Windows, and Wine), it takes exactly the same
// units for one as the rule above: every unit of the basic plane sorted by both, in the same
// groups.
TEST(WindowsNames, GroupsEveryUnitAsTheSystemDoes) {
  if (!SameFileName("a", "A")) GTEST_SKIP() << "this system compares file names byte by byte";
  std::vector<std::string> units;
  for (char32_t unit = 1; unit <= 0xFFFF; ++unit) {
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;
    std::string text;
    AppendUtf8(text, unit);
    units.push_back(text);
  }
  // Each unit's group: the units the comparison takes for it, as their code points.
  const auto groups = [&](auto less) {
    std::vector<std::string> sorted = units;
    std::stable_sort(sorted.begin(), sorted.end(), less);
    std::vector<std::vector<char32_t>> found;
    for (size_t i = 0; i < sorted.size(); ++i) {
      if (i == 0 || less(sorted[i - 1], sorted[i])) found.emplace_back();
      found.back().push_back(Utf8ToCodePoints(sorted[i])[0]);
    }
    for (std::vector<char32_t>& group : found) std::sort(group.begin(), group.end());
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::vector<char32_t>> ours = groups(WindowsNameLess{});
  const std::vector<std::vector<char32_t>> system = groups(FileNameLess{});
  std::vector<std::vector<char32_t>> onlyOurs;
  std::set_difference(ours.begin(), ours.end(), system.begin(), system.end(), std::back_inserter(onlyOurs));
  std::vector<std::vector<char32_t>> onlySystem;
  std::set_difference(system.begin(), system.end(), ours.begin(), ours.end(), std::back_inserter(onlySystem));
  const auto describe = [](const std::vector<std::vector<char32_t>>& list) {
    std::string text;
    for (const std::vector<char32_t>& group : list) {
      text += " {";
      for (const char32_t unit : group) text += " " + std::to_string(static_cast<unsigned>(unit));
      text += " }";
    }
    return text;
  };
  EXPECT_TRUE(onlyOurs.empty() && onlySystem.empty())
      << "groups only here:" << describe(onlyOurs) << "\ngroups only the system's:" << describe(onlySystem);
}

}  // namespace
}  // namespace zura::platform
