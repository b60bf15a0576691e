#include "update/finish_update.h"

#include <gtest/gtest.h>

#include "tests/update/pass_test_host.h"
#include "util/ini_file.h"

namespace zura {
namespace {

namespace fs = test::fs;

class FinishUpdateTest : public ::testing::Test {
 protected:
  std::string ProgramFolder() const { return folder_.CorePath() + "\\"; }
  fs::path Root() const { return folder_.Path(); }

  test::TempFolder folder_;
};

TEST_F(FinishUpdateTest, FlattensTheSameNamedTopFolderWithoutReplacing) {
  const fs::path top = Root() / "ZuRa program 1.25";
  fs::create_directories(top / "bin" / "deep");
  test::WriteFile(top / "bin" / "deep" / "a.dll", "a");
  test::WriteFile(top / "ZuRa program.exe", "new program");
  test::WriteFile(top / "readme.txt", "inner readme");
  test::WriteFile(Root() / "readme.txt", "outer readme");

  FlattenTopFolder(ProgramFolder(), "ZuRa program 1.25.zip");

  EXPECT_FALSE(fs::exists(top));
  EXPECT_EQ(test::ReadFile(Root() / "bin" / "deep" / "a.dll"), "a");
  EXPECT_EQ(test::ReadFile(Root() / "ZuRa program.exe"), "new program");
  EXPECT_EQ(test::ReadFile(Root() / "readme.txt"), "outer readme");  // not replaced; gone with the top folder
}

TEST_F(FinishUpdateTest, LeavesATopFolderOfAnotherNameAlone) {
  fs::create_directories(Root() / "ZuRa program 1.24" / "bin");
  FlattenTopFolder(ProgramFolder(), "ZuRa program 1.25.zip");
  EXPECT_TRUE(fs::exists(Root() / "ZuRa program 1.24" / "bin"));
  EXPECT_FALSE(fs::exists(Root() / "bin"));
}

TEST_F(FinishUpdateTest, WritesTheLinesBackInTheirEncodingEachEndedByCrLf) {
  const struct {
    TextEncoding encoding;
    std::string expected;
  } cases[] = {
      {TextEncoding::Ansi, "one\r\ntwo\r\nthree\r\n"},
      {TextEncoding::Utf8WithBom, "\xEF\xBB\xBFone\r\ntwo\r\nthree\r\n"},
      {TextEncoding::Utf16LeWithBom, std::string("\xFF\xFEo\0n\0e\0\r\0\n\0t\0w\0o\0\r\0\n\0t\0h\0r\0e\0e\0\r\0\n\0", 36)},
  };
  for (const auto& c : cases) {
    test::WriteFile(Root() / "links.txt", "from the package\r\n");
    TLinksList links;
    links.Lines = {"one", "two", "three"};
    links.Encoding = c.encoding;
    RestoreLinksList(ProgramFolder(), links);
    EXPECT_EQ(test::ReadFile(Root() / "links.txt"), c.expected);
  }
}

TEST_F(FinishUpdateTest, AnEmptyListLeavesThePackagesCopy) {
  test::WriteFile(Root() / "links.txt", "from the package\r\n");
  const TLinksList noLines;
  RestoreLinksList(ProgramFolder(), noLines);
  EXPECT_EQ(test::ReadFile(Root() / "links.txt"), "from the package\r\n");
}

TEST_F(FinishUpdateTest, RecordsTheNewVersionStartsTheProgramAndArmsTheFinalTick) {
  test::TestHost host(folder_);
  host.storage.SetRoot({test::FileItem("ZuRa program 1.25.zip")});
  TLinksList links;
  TCheckAndInstallPass pass{.LinksList = links};
  pass.ServerVersion = "1,25";
  pass.PackageItem = &host.storage.Drive()[0];

  FinishUpdate(host, pass);

  EXPECT_EQ(host.statuses, std::vector<std::string>{"Done!"});
  EXPECT_EQ(host.launches, 1);
  EXPECT_TRUE(host.CycleTimer().Enabled());
  EXPECT_EQ(host.CycleTimer().Interval(), 1000u);
  const std::string record = test::ReadFile(test::FromCorePath(host.RecordPath()));
  EXPECT_TRUE(record.starts_with("[Program]\r\nInstalled Version=1,25\r\nLast Update Checked="));
  EXPECT_TRUE(record.ends_with("\r\n\r\n"));
  EXPECT_EQ(IniFile(host.RecordPath()).ReadString("Program", "Last Check", "absent"), "absent");
}

}  // namespace
}  // namespace zura
