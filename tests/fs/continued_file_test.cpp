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

TEST_F(ContinuedFileTest, RefusesAFolderAndALinkAtItsPath) {
  MakeFolder(Path("folder.part"));
  EXPECT_THROW(ContinuedFile::Open(Path("folder.part"), 0), FileError);
  if constexpr (!test::kWindowsBuild) {
    MakeFile(Path("elsewhere"), 0, "not ours to write");
    test::fs::create_symlink(test::PathOf(Path("elsewhere")), test::PathOf(Path("link.part")));
    EXPECT_THROW(ContinuedFile::Open(Path("link.part"), 0), FileError);
    EXPECT_EQ(Content("elsewhere"), "not ours to write");
  }
}

}  // namespace
}  // namespace zura::platform
