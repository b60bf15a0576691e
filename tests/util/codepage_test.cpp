#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace zura::platform {
namespace {

// The native build stands in Windows-1252 and code page 437 for the system's code pages; the
// Windows build under Wine has the same defaults for an English system.
TEST(CodePages, MapTheUpperHalfAsWindowsDoes) {
  EXPECT_EQ(AnsiToUtf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(OemToUtf8("\x81\x9B\xE1\xB0"), "\xC3\xBC\xC2\xA2\xC3\x9F\xE2\x96\x91");  // ü ¢ ß ░
  EXPECT_EQ(Utf8ToAnsi("\xE2\x82\xAC caf\xC3\xA9"), "\x80 caf\xE9");
  EXPECT_EQ(Utf8ToAnsi("\xE6\x97\xA5"), "?");  // 日 has no place in the ANSI code page
  EXPECT_EQ(AnsiToUtf8("plain"), "plain");
}

}  // namespace
}  // namespace zura::platform
