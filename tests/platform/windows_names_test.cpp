// File names as Windows treats them, decided the same on every system: which names it would write
// otherwise or take for a device, and which two it takes for one. Under Wine the comparison is also
// held against the system's own.

#include "platform/windows_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
      {"COM\xC2\xB9", false},      // COM¹
      {"lpt\xC2\xB2.txt", false},  // LPT²
      {"COM\xC2\xB3 .x", false},   // COM³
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
      {"\xC3", false},          // cut-off UTF-8
      {"\xC0\xAF", false},      // overlong "/"
      {"\xED\xA0\x80", false},  // a surrogate
      {longest + "a", false},
      {longestWide + "\xF0\x9F\x98\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlainWindowsName(c.name), c.plain) << '"' << c.name << '"';
}

TEST(WindowsNames, ComparesWithCaseIgnoredAsWindowsDoesAndAFewLettersMore) {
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
      {"\xCE\xB1", "\xCE\x91", true},                   // α and Α
      {"\xD0\xB4", "\xD0\x94", true},                   // д and Д
      {"\xEF\xBD\x81", "\xEF\xBC\xA1", true},           // fullwidth a and A
      {"\xC3\x9F", "SS", false},                        // ß is not upper-cased to two letters
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", false},  // outside the BMP nothing is upper-cased
      // Windows keeps these apart; taken for one here, a few more names are refused, none passes.
      {"\xC4\xB1", "I", true},         // the dotless i
      {"\xCF\x82", "\xCE\xA3", true},  // ς and Σ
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

// Where the system compares names with case ignored (Windows, and Wine), every two units it takes
// for one are one for the rule above too: sorted by the system's comparison, each group of equal
// units is equal by ours. The rule folds a few more (Unicode's upper case of letters whose upper
// case has another lower case: the dotless i, the long s, the final sigma, the micro sign, the
// titlecase digraphs...), which Windows keeps apart: it refuses a few more pairs of names, and never
// lets two pass that Windows takes for one.
TEST(WindowsNames, TakesForOneEveryTwoUnitsTheSystemTakesForOne) {
  if (!SameFileName("a", "A")) GTEST_SKIP() << "this system compares file names byte by byte";
  std::vector<std::string> units;
  for (char32_t unit = 1; unit <= 0xFFFF; ++unit) {
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;
    std::string text;
    AppendUtf8(text, unit);
    units.push_back(text);
  }
  std::stable_sort(units.begin(), units.end(), FileNameLess{});
  size_t groups = 0;
  size_t foldedHereOnly = 0;
  for (size_t first = 0; first < units.size();) {
    size_t end = first + 1;
    while (end < units.size() && SameFileName(units[first], units[end])) ++end;
    ++groups;
    for (size_t i = first + 1; i < end; ++i) {
      EXPECT_TRUE(SameWindowsName(units[first], units[i]))
          << "U+" << std::hex << static_cast<unsigned>(Utf8ToCodePoints(units[first])[0]) << " and U+"
          << static_cast<unsigned>(Utf8ToCodePoints(units[i])[0]) << " are one name to the system";
    }
    first = end;
  }
  for (const std::string& unit : units) {
    const char16_t upper = WindowsUpperCase(static_cast<char16_t>(Utf8ToCodePoints(unit)[0]));
    std::string upperText;
    AppendUtf8(upperText, upper);
    if (!SameFileName(unit, upperText)) ++foldedHereOnly;
  }
  // What the rule folds beyond the system's table, for the record: a few dozen units.
  std::printf("%zu groups of units; %zu units upper-cased here that the system keeps apart\n", groups, foldedHereOnly);
  EXPECT_LT(foldedHereOnly, 64u);
}

}  // namespace
}  // namespace zura::platform
