// The native file model against what Wine 8 was seen to write and read on the same file system: a
// Windows program under Wine set each attribute, and the stored bytes were read back with getxattr.

#include "platform/posix/dos_attrib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "tests/fs/fs_fixtures.h"
#include "util/file_utils.h"

namespace zura::platform {
namespace {

using posix::ParseDosAttrib;
using posix::ReadDosAttrib;
using posix::WriteDosAttrib;
using test::MakeFile;
using test::MakeFolder;

class DosAttrib : public ::testing::Test {
 protected:
  std::string Path(const std::string& relative) const { return root_.CorePath() + "\\" + relative; }
  std::string NativePath(const std::string& relative) const { return (root_.Path() / relative).string(); }

  test::TempFolder root_;
};

TEST(DosAttribValue, ReadsTheTextFormOnly) {
  struct Case {
    std::string value;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {"0x2", 0x2},
      {"0x6", 0x6},
      {"0x22", 0x22},
      {std::string("0x4\0", 4), 0x4},
      {"0x0", 0},
      {"0X2", 0},
      {"2", 0},
      {"0x", 0},
      {"0x2z", 0},
      {"", 0},
      // Samba's binary form, which Wine does not read either.
      {std::string("\x03\x00\x03\x00\x02\x00\x00\x00", 8), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDosAttrib(c.value), c.bits) << c.value;
  EXPECT_EQ(posix::FormatDosAttrib(0x2), "0x2");
  EXPECT_EQ(posix::FormatDosAttrib(0x26), "0x26");
}

TEST_F(DosAttrib, WritesTheBytesWineWrites) {
  MakeFile(Path("f"));
  MakeFolder(Path("d"));
  struct Case {
    const char* name;
    std::uint32_t attributes;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"f", kAttributeHidden, "0x2"},
      {"f", kAttributeSystem, "0x4"},
      {"f", kAttributeHidden | kAttributeSystem, "0x6"},
      // Wine keeps a file's read-only bit in the write bits and never stores its archive bit.
      {"f", kAttributeHidden | kAttributeReadOnly | kAttributeArchive, "0x2"},
      {"f", kAttributeNormal, std::nullopt},
      {"d", kAttributeHidden, "0x2"},
      {"d", kAttributeNormal, std::nullopt},
      // Beyond Wine: a folder's read-only and archive bits, which Wine ignores when reading.
      {"d", kAttributeReadOnly | kAttributeArchive, "0x21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.attributes));
    ASSERT_TRUE(WriteAttributes(Path(c.name), c.attributes));
    EXPECT_EQ(ReadDosAttrib(NativePath(c.name)), c.stored);
  }

  ASSERT_TRUE(WriteAttributes(Path("f"), kAttributeReadOnly));
  EXPECT_EQ(test::fs::status(NativePath("f")).permissions() & test::fs::perms::all &
                (test::fs::perms::owner_write | test::fs::perms::group_write | test::fs::perms::others_write),
            test::fs::perms::none);
  ASSERT_TRUE(WriteAttributes(Path("f"), kAttributeNormal));
  EXPECT_NE(test::fs::status(NativePath("f")).permissions() & test::fs::perms::owner_write, test::fs::perms::none);
}

TEST_F(DosAttrib, ReadsWhatWineWrote) {
  struct Case {
    const char* name;
    bool folder;
    std::string stored;
    std::uint32_t attributes;
  };
  const Case cases[] = {
      {"hidden file", false, "0x2", kAttributeArchive | kAttributeHidden},
      {"system file", false, std::string("0x4\0", 4), kAttributeArchive | kAttributeSystem},
      {"file with a stored read-only bit", false, "0x1", kAttributeArchive},
      {"hidden folder", true, "0x2", kAttributeDirectory | kAttributeHidden},
      {"unreadable value", true, "0X2", kAttributeDirectory},
      {".dot file", false, "", kAttributeArchive | kAttributeHidden},
      {".dot folder", true, "", kAttributeDirectory | kAttributeHidden},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.folder) {
      MakeFolder(Path(c.name));
    } else {
      MakeFile(Path(c.name));
    }
    ASSERT_TRUE(WriteDosAttrib(NativePath(c.name), c.stored));
    EXPECT_EQ(ReadAttributes(Path(c.name)), c.attributes);
  }

  MakeFile(Path("no write bit"));
  test::fs::permissions(NativePath("no write bit"),
                        test::fs::perms::owner_write | test::fs::perms::group_write | test::fs::perms::others_write,
                        test::fs::perm_options::remove);
  EXPECT_EQ(ReadAttributes(Path("no write bit")), kAttributeArchive | kAttributeReadOnly);
}

TEST_F(DosAttrib, LinksAppearAsWineShowsThem) {
  MakeFile(Path("outside\\keep.txt"));
  MakeFile(Path("app\\real.txt"));
  test::fs::create_directory_symlink(root_.Path() / "outside", root_.Path() / "app" / "folder link");
  test::fs::create_symlink(root_.Path() / "app" / "real.txt", root_.Path() / "app" / "file link");
  test::fs::create_symlink(root_.Path() / "nowhere", root_.Path() / "app" / "dangling");

  // A link to a folder is a reparse point (1040): a folder with a further bit, so listed by both.
  EXPECT_EQ(ReadAttributes(Path("app\\folder link")), kAttributeDirectory | kAttributeReparsePoint);
  EXPECT_EQ(ReadAttributes(Path("app\\file link")), kAttributeArchive);
  EXPECT_EQ(ReadAttributes(Path("app\\dangling")), std::nullopt);

  std::vector<std::string> files;
  ListFilesInFolder(Path("app"), files);
  EXPECT_EQ(test::Sorted(files),
            test::Sorted({Path("app\\real.txt"), Path("app\\folder link"), Path("app\\file link")}));
  std::vector<std::string> subfolders;
  ListSubfolders(Path("app"), subfolders);
  EXPECT_EQ(subfolders, std::vector<std::string>{Path("app\\folder link")});

  // Deleting the tree removes the links, never what they point at.
  EXPECT_TRUE(ShellDeleteFolder(Path("app\\")));
  EXPECT_FALSE(test::fs::exists(root_.Path() / "app"));
  EXPECT_EQ(test::ReadFile(root_.Path() / "outside" / "keep.txt"), "x");
}

}  // namespace
}  // namespace zura::platform
