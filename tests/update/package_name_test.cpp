// The listed package's name, chosen by whoever writes to the storage, before it reaches any path.

#include "update/check/package_name.h"

#include <gtest/gtest.h>

#include <string>

namespace zura {
namespace {

// Length counts in UTF-16 units, not bytes: the emoji takes two, so 253 + 2 = 255 passes and 254 +
// 2 = 256 does not. A device name counts up to the first dot, in either case and despite a space
// before the dot, so "Nul.tar.gz" and "aux .zip" are refused, while "CONSOLE" and "COM10" merely
// begin like one.
TEST(IsPlainFileName, TakesOnlyOneFileNameThatWindowsKeepsAsWritten) {
  // The name is a std::string so that it can hold a NUL: the explicit 23 covers 21 visible
  // characters, the NUL and the "x" behind it.
  const struct {
    std::string name;
    bool plain;
  } cases[] = {
      {"ZuRa program 1.25.zip", true},
      {"ZURA PROGRAM 2.0.ZIP", true},
      {"setup.zip", true},
      {"Überarbeitung 1.25.zip", true},
      {".hidden", true},
      {"CONSOLE.zip", true},
      {"COM10.zip", true},
      {"LPT.zip", true},
      {std::string(255, 'a'), true},
      {std::string(253, 'a') + "\U0001F600", true},  // a pair of UTF-16 units, 255 in all
      {std::string(254, 'a') + "\U0001F600", false},
      {std::string(256, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"..\\evil.zip", false},
      {"../evil.zip", false},
      {"a\\b", false},
      {"a/b.zip", false},
      {"C:evil.zip", false},
      {"ZuRa program 1.30.zip:stream", false},
      {"ZuRa program 1.30.zip.", false},
      {"ZuRa program 1.30.zip ", false},
      {"ZuRa program\t1.30.zip", false},
      {"ZuRa program 1.30\n.zip", false},
      {std::string("ZuRa program 1.30.zip\0x", 23), false},
      {"ZuRa program 1.30.zip\x7F", false},
      {"what?.zip", false},
      {"a*.zip", false},
      {"a\"b.zip", false},
      {"a<b>.zip", false},
      {"a|b.zip", false},
      {"CON.zip", false},
      {"con", false},
      {"Nul.tar.gz", false},
      {"PRN", false},
      {"aux .zip", false},
      {"COM1.zip", false},
      {"lpt9", false},
      {"COM0.zip", false},
      {"COM\u00B9.zip", false},
      {"ZuRa program \xFF.zip", false},  // not UTF-8
      {"ZuRa program \xC3.zip", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsPlainFileName(c.name), c.plain);
  }
}

}  // namespace
}  // namespace zura
