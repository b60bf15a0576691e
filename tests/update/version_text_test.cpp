#include "update/version_text.h"

#include <gtest/gtest.h>

namespace zura {
namespace {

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
  }
}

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
