/*
 * Pins the text rules that turn a package file name into a version, and that version into a
 * number. The lenient path accepts odd names and yields comma text for comparison, while the
 * strict path accepts only names that survive the trip from name to version and back. The tables
 * are joined by cross-checks, so a change to the prefix, the ten-character limit or the extension
 * handling can show up in more than one test.
 */
#include "update/check/version_text.h"

#include <gtest/gtest.h>

namespace zura {
namespace {

// After the 12-character prefix and one skipped character, up to ten characters are read, the
// extension is removed in any case, and points become commas: "1.25.zip" gives "1.25", then
// "1,25". In "5.zi.zipp", removing ".zip" leaves "5.zip", which is not searched again.
TEST(ServerVersionFromPackageName, CutsTheVersionOutOfThePackageName) {
  const struct {
    const char* name;
    const char* version;
  } cases[] = {
      {"ZuRa program 1.25.zip", "1,25"},
      {"ZURA PROGRAM 2.0.ZIP", "2,0"},
      {"zura program 1,5.zip", "1,5"},
      {"ZuRa program 1.2.5.zip", "1,2,5"},
      {"ZuRa program 12.345678901.zip", "12,3456789"},  // at most 10 characters are read
      {"ZuRa program_3.rar", "3"},                      // the 13th character is skipped, whatever it is
      {"ZuRa program 4.TxT", "4"},
      {"ZuRa program 5.zi.zipp", "5,zip"},             // one pass: the joined ".zip" stays
      {"ZuRa program", ""},
      {"setup.zip", "setup.zip"},                      // no prefix: the whole name, points kept
      {"ZuRa-program 1.0.zip", "ZuRa-program 1.0.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ServerVersionFromPackageName(c.name), c.version);
    // The version a signature must name is the one compared and recorded, before its points turn.
    const std::optional<std::string> signedVersion = PackageNameVersion(c.name);
    // A version exists exactly when the prefix matches; the whole-name fallback of
    // ServerVersionFromPackageName does not apply here.
    EXPECT_EQ(signedVersion.has_value(), HasPackagePrefix(c.name));
    if (signedVersion) {
      EXPECT_EQ(CommaVersion(*signedVersion), c.version);
    }
  }
}

// Length matters because the reader stops after ten characters: a version of up to six leaves room
// for all of ".zip", and one of exactly ten pushes it out entirely. Seven to nine leave a
// fragment, as "1.23456.zi" shows.
TEST(ReleaseVersionOfPackageName, TakesOnlyNamesTheUpdaterReadsBackWhole) {
  const struct {
    const char* name;
    std::optional<std::string> version;
  } cases[] = {
      {"ZuRa program 1.25.zip", "1.25"},
      {"ZuRa program 0.1.zip", "0.1"},
      {"ZuRa program 1.2345.zip", "1.2345"},          // the 10 characters read end with ".zip"
      {"ZuRa program 1.23456789.zip", "1.23456789"},  // the 10 characters are the version
      {"ZuRa program 1.2345678.zip", std::nullopt},   // read as "1.2345678."
      {"ZuRa program 1.23456.zip", std::nullopt},     // read as "1.23456.zi"
      {"ZuRa program 12.345678901.zip", std::nullopt},
      {"ZuRa program 2.zip", std::nullopt},
      {"ZuRa program 1.2.5.zip", std::nullopt},
      {"ZuRa program 1,25.zip", std::nullopt},
      {"ZuRa program -1.5.zip", std::nullopt},
      {"ZuRa program .5.zip", std::nullopt},
      {"ZuRa program 1..zip", std::nullopt},
      {"ZuRa program  1.25.zip", std::nullopt},
      {"ZuRa program 1.25.zip.zip", std::nullopt},
      {"ZURA PROGRAM 1.25.ZIP", std::nullopt},
      {"ZuRa_program 1.25.zip", std::nullopt},
      {"ZuRa program 1.25.rar", std::nullopt},
      {"ZuRa program .zip", std::nullopt},
      {"ZuRa program.zip", std::nullopt},
      {"setup.zip", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReleaseVersionOfPackageName(c.name), c.version);
    if (!c.version) continue;
    // An accepted version must rebuild the identical name, which is why upper case or another
    // separator after the prefix is refused.
    EXPECT_EQ(ReleasePackageName(*c.version), c.name);
    EXPECT_EQ(PackageNameVersion(c.name), c.version);
    EXPECT_TRUE(ParseVersionNumber(ServerVersionFromPackageName(c.name)).has_value());
  }
}

// One separator at most, with digits on at least one side; outer blanks and a minus sign are
// accepted, exponents are not. Zero is a valid number, distinct from no result.
TEST(ParseVersionNumber, ReadsEitherSeparatorAndRefusesTheRest) {
  const struct {
    const char* text;
    std::optional<double> number;
  } cases[] = {
      {"1,25", 1.25}, {"1.25", 1.25}, {"2", 2.0},        {"0.0", 0.0},       {" 1,5 ", 1.5},
      {"12,3456789", 12.3456789},     {"-1", -1.0},      {"1,", 1.0},        {",5", 0.5},
      {"1,2,5", std::nullopt},        {"1.2,5", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt},
      {"setup.zip", std::nullopt},    {"1e5", std::nullopt},   {",", std::nullopt}, {"1 2", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseVersionNumber(c.text), c.number);
  }
}

}  // namespace
}  // namespace zura
