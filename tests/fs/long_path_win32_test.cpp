// The long form of paths at the Win32 boundary. Wine does not hold its file functions to the
// classic 260-character limit, so the update beyond it passes there with or without the long
// form; what Windows needs is checked here, on the form itself.

#include "platform/win32/long_path.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/wide_text.h"

namespace zura {
namespace {

using platform::win32::LongPath;
using platform::win32::Widen;

TEST(LongPath, OnlyPathsThatMeetTheClassicLimitTakeTheLongForm) {
  const std::string folder = "C:\\Program Files\\ZuRa";
  EXPECT_EQ(LongPath(folder), Widen(folder));
  // CreateDirectoryW's limit is 248: a folder of 247 characters is still ordinary.
  const std::string ordinary = "C:\\" + std::string(244, 'a');
  EXPECT_EQ(LongPath(ordinary), Widen(ordinary));
  const std::string deep = "C:\\" + std::string(245, 'a');
  EXPECT_EQ(LongPath(deep), L"\\\\?\\" + Widen(deep));
}

TEST(LongPath, IsNormalisedAsTheSystemWouldDoForTheOrdinaryForm) {
  // The long form is taken literally: "/", "." and ".." must be gone before it is made.
  const std::string part(100, 'p');
  EXPECT_EQ(LongPath("C:\\" + part + "\\x\\..\\" + part + "/./" + part + "\\f.txt"),
            Widen("\\\\?\\C:\\" + part + "\\" + part + "\\" + part + "\\f.txt"));
  // A share keeps its server and share name.
  EXPECT_EQ(LongPath("\\\\server\\share\\" + part + "\\" + part + "\\" + part),
            Widen("\\\\?\\UNC\\server\\share\\" + part + "\\" + part + "\\" + part));
}

TEST(LongPath, LeavesTheLongAndTheRelativeFormsAsTheyAre) {
  const std::string longForm = "\\\\?\\C:\\" + std::string(300, 'l');
  EXPECT_EQ(LongPath(longForm), Widen(longForm));
  const std::string relative = std::string(300, 'r') + "\\f.txt";
  EXPECT_EQ(LongPath(relative), Widen(relative));
}

}  // namespace
}  // namespace zura
