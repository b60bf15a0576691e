// ContinuedFile: a file continued in place by a later run, as a download kept across runs uses it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "tests/fs/fs_fixtures.h"

namespace zura::platform {
namespace {

using test::MakeFile;
using test::MakeFolder;
using test::TreeOf;

class ContinuedFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& relative) const { return root_.CorePath() + "\\" + relative; }
  std::string Content(const std::string& relative) const { return test::ReadFile(test::PathOf(Path(relative))); }

  test::TempFolder root_;
};

TEST_F(ContinuedFileTest, KeepsWhatIsAskedForAndWritesOnAfterIt) {
  {
    ContinuedFile fresh = ContinuedFile::Open(Path("a.part"), 100);
    EXPECT_EQ(fresh.Size(), 0u);  // created, nothing to keep
    fresh.Write("0123456789");
    EXPECT_EQ(fresh.Size(), 10u);
  }
  EXPECT_EQ(Content("a.part"), "0123456789");  // it stays under its name

  ContinuedFile kept = ContinuedFile::Open(Path("a.part"), 4);
  EXPECT_EQ(kept.Size(), 4u);
  EXPECT_EQ(Content("a.part"), "0123");
  kept.Write("xy");
  kept.Flush();
  EXPECT_EQ(Content("a.part"), "0123xy");
  kept.Truncate();
  kept.Write("z");
  EXPECT_EQ(Content("a.part"), "z");
}

TEST_F(ContinuedFileTest, MovesOverTheTargetAndLeavesNothingBehind) {
  MakeFile(Path("target.zip"), 0, "old");
  ContinuedFile part = ContinuedFile::Open(Path("target.zip.part"), 0);
  part.Write("new content");
  part.MoveOver(Path("target.zip"));
  EXPECT_EQ(TreeOf(root_.Path()), std::vector<std::string>{"target.zip"});
  EXPECT_EQ(Content("target.zip"), "new content");

  // A target that cannot be replaced: the part stays, and the error names the target.
  MakeFolder(Path("folder.zip"));
  MakeFile(Path("folder.zip\\inside"));
  ContinuedFile other = ContinuedFile::Open(Path("other.part"), 0);
  other.Write("bytes");
  try {
    other.MoveOver(Path("folder.zip"));
    ADD_FAILURE() << "moved over a folder";
  } catch (const FileError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Cannot create file \"" + Path("folder.zip") + "\". ", 0), 0u)
        << error.what();
  }
  EXPECT_EQ(Content("other.part"), "bytes");
}

TEST_F(ContinuedFileTest, RefusesAFolderAtItsPath) {
  MakeFolder(Path("folder.part"));
  MakeFile(Path("folder.part\\inside"), 0, "kept");
  EXPECT_THROW(ContinuedFile::Open(Path("folder.part"), 0), FileError);
  EXPECT_EQ(Content("folder.part\\inside"), "kept");
}

// A second name of another file (a hard link), or a link, at the part's path would have our bytes
// written into a file that whoever made the name could not write: the part starts over in a file
// of its own, and the other file keeps its bytes.
TEST_F(ContinuedFileTest, StartsOverInsteadOfWritingThroughAHardLink) {
  MakeFile(Path("installed.dll"), 0, "0123456789 not ours to write");
  test::fs::create_hard_link(test::PathOf(Path("installed.dll")), test::PathOf(Path("download.part")));
  {
    ContinuedFile part = ContinuedFile::Open(Path("download.part"), 10);
    EXPECT_EQ(part.Size(), 0u);
    part.Write("new bytes");
  }
  EXPECT_EQ(Content("installed.dll"), "0123456789 not ours to write");
  EXPECT_EQ(Content("download.part"), "new bytes");
  // The part has a name of its own now, so the next run continues it.
  ContinuedFile again = ContinuedFile::Open(Path("download.part"), 3);
  EXPECT_EQ(again.Size(), 3u);
  EXPECT_EQ(Content("download.part"), "new");
}

TEST_F(ContinuedFileTest, StartsOverInsteadOfFollowingALink) {
  if constexpr (test::kWindowsBuild) GTEST_SKIP() << "Wine makes no symbolic links that it shows as reparse points";
  MakeFile(Path("elsewhere"), 0, "not ours to write");
  test::fs::create_symlink(test::PathOf(Path("elsewhere")), test::PathOf(Path("link.part")));
  {
    ContinuedFile part = ContinuedFile::Open(Path("link.part"), 5);
    EXPECT_EQ(part.Size(), 0u);
    part.Write("ours");
  }
  EXPECT_EQ(Content("elsewhere"), "not ours to write");
  EXPECT_FALSE(test::fs::is_symlink(test::PathOf(Path("link.part"))));
  EXPECT_EQ(Content("link.part"), "ours");
  // A dangling link is no different.
  test::fs::create_symlink(test::PathOf(Path("nowhere")), test::PathOf(Path("dangling.part")));
  ContinuedFile dangling = ContinuedFile::Open(Path("dangling.part"), 0);
  dangling.Write("x");
  EXPECT_FALSE(test::fs::exists(test::PathOf(Path("nowhere"))));
  EXPECT_EQ(Content("dangling.part"), "x");
}

// What someone else could have written is no part of ours, whatever it holds.
TEST_F(ContinuedFileTest, StartsOverAPartOthersMayWrite) {
  if constexpr (test::kWindowsBuild) GTEST_SKIP() << "rights for others are set by a DACL: file_trust_win32_test";
  MakeFile(Path("download.part"), 0, "0123456789");
  test::fs::permissions(test::PathOf(Path("download.part")), test::fs::perms::others_write,
                        test::fs::perm_options::add);
  {
    ContinuedFile part = ContinuedFile::Open(Path("download.part"), 10);
    EXPECT_EQ(part.Size(), 0u);
  }
  const test::fs::perms now = test::fs::status(test::PathOf(Path("download.part"))).permissions();
  EXPECT_EQ(now & (test::fs::perms::group_write | test::fs::perms::others_write), test::fs::perms::none);
  EXPECT_EQ(Content("download.part"), "");
}

}  // namespace
}  // namespace zura::platform
