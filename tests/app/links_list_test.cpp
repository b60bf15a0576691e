// links.txt: read at every tick, whatever its encoding and line breaks, while denying writers.

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "platform/codepage.h"
#include "platform/file.h"
#include "tests/support/test_support.h"
#include "update/links_list.h"

namespace zura {
namespace {

using test::TempFolder;

TEST(LinksFilePath, LowersOnlyTheLettersAToZOfTheWholePath) {
  EXPECT_EQ(LinksFilePath("C:\\Program Files\\ZuRa\\"), "c:\\program files\\zura\\links.txt");
  EXPECT_EQ(LinksFilePath("D:\\\xC3\x84RGER\\"), "d:\\\xC3\x84rger\\links.txt");
}

TEST(LinksList, ReadsEveryEncodingAndLineBreak) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
    TextEncoding encoding;
  } cases[] = {
      {"UTF-8 with BOM, CR LF",
       "\xEF\xBB\xBF"
       "one\r\ntwo\r\n",
       {"one", "two"},
       TextEncoding::Utf8WithBom},
      {"UTF-16 LE, LF, no final break",
       std::string("\xFF\xFE"
                   "a\0\n\0b\0",
                   8),
       {"a", "b"},
       TextEncoding::Utf16LeWithBom},
      {"UTF-16 BE, lone CR", std::string("\xFE\xFF\0x\0\r\0y\0\r", 10), {"x", "y"}, TextEncoding::Utf16BeWithBom},
      {"ANSI, mixed breaks and an empty line", "a\r\n\r\nb\rc\nd", {"a", "", "b", "c", "d"}, TextEncoding::Ansi},
      {"ANSI, code page text", "caf\xE9\r\n", {platform::AnsiToUtf8("caf\xE9")}, TextEncoding::Ansi},
      {"one final break only", "\r\n", {""}, TextEncoding::Ansi},
      {"empty file", "", {}, TextEncoding::Ansi},
      {"BOM only", "\xEF\xBB\xBF", {}, TextEncoding::Utf8WithBom},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    test::WriteFile(folder.Path() / "links.txt", c.bytes);
    TLinksList list;
    LoadLinksList(list, LinksFilePath(folder.CorePath() + "\\"));
    EXPECT_EQ(list.Lines, c.lines);
    EXPECT_EQ(list.Encoding, c.encoding);
  }
}

TEST(LinksList, IsEmptyWithoutAFile) {
  TempFolder folder;
  std::filesystem::create_directory(folder.Path() / "links.txt");  // a folder of that name is no file
  TLinksList list;
  LoadLinksList(list, folder.CorePath() + "\\links.txt");
  LoadLinksList(list, folder.CorePath() + "\\missing\\links.txt");
  EXPECT_TRUE(list.Lines.empty());
}

TEST(LinksList, FindsTheFileThroughTheLowerCasedFolder) {
  TempFolder folder;
  std::filesystem::create_directory(folder.Path() / "zura app");
  test::WriteFile(folder.Path() / "zura app" / "links.txt", "kept\r\n");
  TLinksList list;
  LoadLinksList(list, LinksFilePath(folder.CorePath() + "\\ZuRa App\\"));
  EXPECT_EQ(list.Lines, std::vector<std::string>{"kept"});
}

TEST(LinksList, CanBeReadBesideAReaderButNotBesideAWriter) {
  TempFolder folder;
  const auto path = folder.Path() / "links.txt";
  test::WriteFile(path, "line\r\n");
  const std::string corePath = folder.CorePath() + "\\links.txt";
  {
    std::ifstream reader(path, std::ios::binary);
    ASSERT_TRUE(reader.is_open());
    TLinksList list;
    LoadLinksList(list, corePath);
    EXPECT_EQ(list.Lines, std::vector<std::string>{"line"});
  }
  platform::FileWriterHold writer(corePath);
  ASSERT_TRUE(writer.Holding());
  TLinksList list;
  try {
    LoadLinksList(list, corePath);
    FAIL() << "read a file that another program writes";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Cannot open file \"" + corePath + "\". ", 0), 0u) << error.what();
  }
}

}  // namespace
}  // namespace zura
