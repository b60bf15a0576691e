/*
 * Exercises the platform's file-system calls, from searches and attributes to moves, copies,
 * deletes and lock files. The tests of the search mask and of trailing backslashes work on plain
 * values; the others act on real entries below the fixture's folder. They check the answer of a
 * call and, where it matters, what is on disk afterwards, read back with TreeOf, ReadFile or
 * ReadAttributes. Many tests run several calls in sequence on the same entries, so a later
 * expectation depends on the earlier steps and their order matters.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/lock_file.h"
#include "tests/fs/fs_fixtures.h"

namespace zura::platform {
namespace {

using namespace std::chrono_literals;
using test::MakeFile;
using test::MakeFolder;
using test::TreeOf;

class FsService : public ::testing::Test {
 protected:
  // Runs before root_ is destroyed and clears read-only entries that a test leaves behind. The
  // result is ignored, since a test may have deleted the folder already.
  void TearDown() override { ShellDelete(root_.CorePath()); }

  std::string Path(const std::string& relative) const { return root_.CorePath() + "\\" + relative; }
  std::vector<std::string> Tree() const { return TreeOf(root_.Path()); }

  test::TempFolder root_;
};

// An entry is dropped when it has a hidden (0x02), system (0x04) or folder (0x10) bit that the
// mask lacks. So 0x22 with mask 0x10 is dropped for its hidden bit, while 0x21 passes even with
// mask 0, as read-only and archive do not count. Bits above the mask, such as 0x2000 in 0x2026
// against 511, do not count either.
TEST(SearchMask, DropsOnlyHiddenSystemAndFolderBitsMissingFromTheMask) {
  struct Case {
    std::uint32_t attributes;
    std::uint32_t mask;
    bool delivered;
  };
  const Case cases[] = {
      {0x10, 0x10, true},  {0x11, 0x10, true},  {0x30, 0x10, true},  {0x410, 0x10, true}, {0x20, 0x10, true},
      {0x12, 0x10, false}, {0x14, 0x10, false}, {0x22, 0x10, false}, {0x10, 0x00, false}, {0x20, 0x00, true},
      {0x21, 0x00, true},  {0x16, 511, true},   {0x2026, 511, true}, {0x12, 0x02, false}, {0x12, 0x12, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SearchDelivers(c.attributes, c.mask), c.delivered) << std::hex << c.attributes << " " << c.mask;
  }
}

// A root keeps its backslash because "C:" alone means the current folder of that drive, not its
// root. For "\\tmp\\" only the end is cut, and empty text stays empty.
TEST(TrailingBackslashes, AreDroppedExceptFromARoot) {
  EXPECT_EQ(WithoutTrailingBackslashes("C:\\App\\"), "C:\\App");
  EXPECT_EQ(WithoutTrailingBackslashes("C:\\App\\\\"), "C:\\App");
  EXPECT_EQ(WithoutTrailingBackslashes("C:\\App"), "C:\\App");
  EXPECT_EQ(WithoutTrailingBackslashes("C:\\"), "C:\\");
  EXPECT_EQ(WithoutTrailingBackslashes("\\"), "\\");
  EXPECT_EQ(WithoutTrailingBackslashes("\\tmp\\"), "\\tmp");
  EXPECT_EQ(WithoutTrailingBackslashes(""), "");
}

TEST_F(FsService, SearchOfAnEmptyFolderDeliversTheDotEntriesAsFolders) {
  std::vector<std::string> names;
  // The pattern "*.*" also matches names without a dot in the usual sense, and the dot entries
  // arrive like any other, so a visitor that wants real entries must skip them itself.
  SearchFolder(root_.CorePath() + "\\*.*", 511, [&](const SearchEntry& entry) {
    EXPECT_EQ(entry.attributes, kAttributeDirectory) << entry.name;
    names.push_back(entry.name);
  });
  EXPECT_EQ(test::Sorted(names), (std::vector<std::string>{".", ".."}));
}

TEST_F(FsService, SearchStopsAtOnceWhenTheVisitorThrows) {
  MakeFile(Path("a.txt"));
  MakeFile(Path("b.txt"));
  int visits = 0;
  // Which entry comes first does not matter, a dot entry included: the folder holds more than one,
  // so a search that carried on after the exception would count further visits.
  EXPECT_THROW(SearchFolder(root_.CorePath() + "\\*.*", 511,
                            [&](const SearchEntry&) {
                              ++visits;
                              throw std::runtime_error("closed");
                            }),
               std::runtime_error);
  EXPECT_EQ(visits, 1);
  // The folder can go at once: nothing holds it open any more.
  EXPECT_TRUE(ShellDelete(root_.CorePath()));
}

// Each check answers false for the other kind as well as for a missing path, so neither can be
// used alone to find out whether a name is taken.
TEST_F(FsService, ExistenceTellsFilesFromFolders) {
  MakeFile(Path("file.txt"));
  MakeFolder(Path("folder"));
  EXPECT_TRUE(FileExists(Path("file.txt")));
  EXPECT_FALSE(FolderExists(Path("file.txt")));
  EXPECT_TRUE(FolderExists(Path("folder")));
  EXPECT_TRUE(FolderExists(Path("folder\\")));
  EXPECT_FALSE(FileExists(Path("folder")));
  EXPECT_FALSE(FileExists(Path("missing")));
  EXPECT_FALSE(FolderExists(Path("missing")));
  EXPECT_EQ(ReadAttributes(Path("missing")), std::nullopt);
}

TEST_F(FsService, MoveWithoutReplacingNeverOverwrites) {
  MakeFile(Path("a.txt"), 0, "a");
  MakeFile(Path("b.txt"), 0, "b");
  MakeFile(Path("locked.txt"), kAttributeReadOnly, "locked");
  MakeFile(Path("folder\\inside.txt"));

  EXPECT_FALSE(MoveWithoutReplacing(Path("a.txt"), Path("b.txt")));
  // An existing folder as destination is refused, unlike in ShellMove, which would move the file
  // into it. The destination is taken as the full new path.
  EXPECT_FALSE(MoveWithoutReplacing(Path("a.txt"), Path("folder")));
  EXPECT_FALSE(MoveWithoutReplacing(Path("missing.txt"), Path("c.txt")));
  // A missing parent of the destination is not created.
  EXPECT_FALSE(MoveWithoutReplacing(Path("a.txt"), Path("no folder\\a.txt")));
  EXPECT_EQ(Tree(), (std::vector<std::string>{"a.txt", "b.txt", "folder/", "folder/inside.txt", "locked.txt"}));

  EXPECT_TRUE(MoveWithoutReplacing(Path("a.txt"), Path("folder\\a.txt")));
  EXPECT_TRUE(MoveWithoutReplacing(Path("locked.txt"), Path("folder\\locked.txt")));
  // The folder moves with its contents, including the two files just moved in, one of them
  // read-only.
  EXPECT_TRUE(MoveWithoutReplacing(Path("folder"), Path("renamed")));
  EXPECT_EQ(Tree(), (std::vector<std::string>{"b.txt", "renamed/", "renamed/a.txt", "renamed/inside.txt",
                                              "renamed/locked.txt"}));
  EXPECT_EQ(test::ReadFile(test::PathOf(Path("renamed\\a.txt"))), "a");
}

TEST_F(FsService, RenameFileReplacingReplacesAReadOnlyFileInOneStep) {
  MakeFile(Path("new.tmp"), 0, "new");
  MakeFile(Path("locked.dll"), kAttributeReadOnly, "old");
  EXPECT_TRUE(RenameFileReplacing(Path("new.tmp"), Path("locked.dll")));
  // The temporary name is gone and only the target remains, now with the new content.
  EXPECT_EQ(Tree(), std::vector<std::string>{"locked.dll"});
  EXPECT_EQ(test::ReadFile(test::PathOf(Path("locked.dll"))), "new");

  // A rename that fails leaves the old file as it was, its read-only bit included.
  WriteAttributes(Path("locked.dll"), kAttributeReadOnly);
  // The bit was set again just before, so this check does not depend on which attributes the
  // successful rename left on the file.
  EXPECT_FALSE(RenameFileReplacing(Path("missing.tmp"), Path("locked.dll")));
  EXPECT_EQ(*ReadAttributes(Path("locked.dll")) & kAttributeReadOnly, kAttributeReadOnly);
  EXPECT_EQ(test::ReadFile(test::PathOf(Path("locked.dll"))), "new");
}

TEST_F(FsService, CopyFileWithoutReplacingKeepsContentAndAttributes) {
  MakeFile(Path("unins000.dat"), kAttributeHidden, "uninstall data");
  MakeFile(Path("taken.dat"), 0, "taken");
  EXPECT_TRUE(CopyFileWithoutReplacing(Path("unins000.dat"), Path("copy.dat")));
  EXPECT_EQ(test::ReadFile(test::PathOf(Path("copy.dat"))), "uninstall data");
  // Compares the hidden bit alone, because the copy's word may carry others, such as archive.
  EXPECT_EQ(*ReadAttributes(Path("copy.dat")) & kAttributeHidden, kAttributeHidden);
  EXPECT_FALSE(CopyFileWithoutReplacing(Path("unins000.dat"), Path("taken.dat")));
  EXPECT_EQ(test::ReadFile(test::PathOf(Path("taken.dat"))), "taken");
  EXPECT_FALSE(CopyFileWithoutReplacing(Path("missing.dat"), Path("other.dat")));
}

TEST_F(FsService, ALockFileHasOneHolderAndGoesWithIt) {
  std::optional<LockFile> first = LockFile::TryTake(Path("app.lock"));
  ASSERT_TRUE(first.has_value());
  // The lock holds even against a second attempt in the same process, not only against other
  // processes.
  EXPECT_FALSE(LockFile::TryTake(Path("app.lock")).has_value());
  // Destroying the holder removes the file as well, as the empty tree on the next line shows.
  first.reset();
  EXPECT_EQ(Tree(), std::vector<std::string>{});
  // The lock taken here is a temporary that is released at the end of the statement.
  EXPECT_TRUE(LockFile::TryTake(Path("app.lock")).has_value());
  EXPECT_FALSE(LockFile::TryTake(Path("no folder\\app.lock")).has_value());
}

// The shell's operations are bound to 260 characters on Windows; beyond, the same outcomes.
TEST_F(FsService, ShellMoveAndDeleteReachBeyondTheClassicPathLimit) {
  // Each name is short enough for a single path component, but the two with a backslash between
  // them make 130 + 1 + 130 = 261 characters, past the limit even before the root is added.
  const std::string a(130, 'a');
  const std::string b(130, 'b');
  MakeFile(Path(a + "\\" + b + "\\inner.txt"), 0, "inner");
  MakeFile(Path(a + "\\" + b + "\\locked.txt"), kAttributeReadOnly, "locked");
  MakeFolder(Path("dest"));

  // "dest" exists, so the folder goes into it under its own name. "a" stays behind empty.
  EXPECT_TRUE(ShellMove(Path(a + "\\" + b), Path("dest")));
  EXPECT_EQ(Tree(), (std::vector<std::string>{a + "/", "dest/", "dest/" + b + "/", "dest/" + b + "/inner.txt",
                                              "dest/" + b + "/locked.txt"}));
  // This destination does not exist, so the same call now renames. The next line repeats the move
  // with a source that is gone and must fail.
  EXPECT_TRUE(ShellMove(Path("dest\\" + b), Path(a + "\\" + b + "-renamed")));
  EXPECT_FALSE(ShellMove(Path("dest\\" + b), Path(a + "\\" + b + "-again")));
  // Into a folder that already holds that name: nothing merges, and the source stays.
  MakeFolder(Path(a + "\\" + b + "-renamed\\" + b + "-renamed"));
  // Source and destination are the same existing folder, so the target is a child with the
  // folder's own name, which the line above has just created.
  EXPECT_FALSE(ShellMove(Path(a + "\\" + b + "-renamed"), Path(a + "\\" + b + "-renamed")));
  EXPECT_EQ(test::ReadFile(test::PathOf(Path(a + "\\" + b + "-renamed\\inner.txt"))), "inner");

  EXPECT_TRUE(ShellDelete(Path(a + "\\" + b + "-renamed")));
  // The same path a second time: deleting what is no longer there answers false.
  EXPECT_FALSE(ShellDelete(Path(a + "\\" + b + "-renamed")));
  EXPECT_EQ(Tree(), (std::vector<std::string>{a + "/", "dest/"}));
  // Three nested long names give 392 characters below the root, while the path passed to the
  // delete is only the first of them. The delete must cope with entries far longer than its own
  // argument.
  MakeFile(Path(a + "\\" + b + "\\" + b + "\\deeper.txt"), kAttributeReadOnly);
  EXPECT_TRUE(ShellDelete(Path(a)));
  EXPECT_EQ(Tree(), (std::vector<std::string>{"dest/"}));
}

// The hidden bit does not hinder the delete, the read-only bit does. Folders and missing names are
// refused as well.
TEST_F(FsService, DeleteSingleFileRemovesOnlyWritableFiles) {
  MakeFile(Path("plain.txt"));
  MakeFile(Path("hidden.txt"), kAttributeHidden);
  MakeFile(Path("locked.txt"), kAttributeReadOnly);
  MakeFolder(Path("folder"));

  EXPECT_TRUE(DeleteSingleFile(Path("plain.txt")));
  EXPECT_TRUE(DeleteSingleFile(Path("hidden.txt")));
  EXPECT_FALSE(DeleteSingleFile(Path("locked.txt")));
  EXPECT_FALSE(DeleteSingleFile(Path("folder")));
  EXPECT_FALSE(DeleteSingleFile(Path("missing.txt")));
  EXPECT_EQ(Tree(), (std::vector<std::string>{"folder/", "locked.txt"}));

  // Writing NORMAL clears the read-only bit, after which the same file can be deleted.
  ASSERT_TRUE(WriteAttributes(Path("locked.txt"), kAttributeNormal));
  EXPECT_TRUE(DeleteSingleFile(Path("locked.txt")));
}

TEST_F(FsService, CreateFolderWithParentsCreatesEveryMissingFolder) {
  EXPECT_TRUE(CreateFolderWithParents(Path("a\\b\\c")));
  // A folder that already exists counts as success. MakeFile relies on this when it adds a second
  // file to a folder.
  EXPECT_TRUE(CreateFolderWithParents(Path("a\\b\\c")));
  EXPECT_TRUE(CreateFolderWithParents(Path("a\\d\\")));
  EXPECT_EQ(Tree(), (std::vector<std::string>{"a/", "a/b/", "a/b/c/", "a/d/"}));

  MakeFile(Path("file"));
  // A file in the way fails the call, both as the last part of the path and in the middle of it.
  EXPECT_FALSE(CreateFolderWithParents(Path("file")));
  EXPECT_FALSE(CreateFolderWithParents(Path("file\\below")));
}

TEST_F(FsService, AttributesRoundTripOnFiles) {
  MakeFile(Path("f.txt"));
  const std::uint32_t cases[] = {kAttributeHidden, kAttributeSystem, kAttributeReadOnly,
                                 kAttributeHidden | kAttributeSystem | kAttributeReadOnly, kAttributeNormal};
  // Each round writes over the previous one on the same file, so the bits must be replaced, not
  // added: after hidden, writing system must read back as archive and system without hidden.
  for (const std::uint32_t attributes : cases) {
    ASSERT_TRUE(WriteAttributes(Path("f.txt"), attributes));
    // Files always carry the archive bit here, as under Wine; NORMAL stands for no bit at all.
    EXPECT_EQ(ReadAttributes(Path("f.txt")), kAttributeArchive | (attributes & ~kAttributeNormal));
  }
  EXPECT_FALSE(WriteAttributes(Path("missing.txt"), kAttributeHidden));
}

TEST_F(FsService, SetLastWriteTimeSetsTheGivenTime) {
  MakeFile(Path("f.txt"));
  MakeFolder(Path("folder"));
  // The time point is in UTC and has whole seconds, so it can be compared directly with the
  // floored value below.
  const auto when = std::chrono::sys_days{std::chrono::year{2021} / 3 / 4} + 5h + 6min + 8s;
  for (const char* name : {"f.txt", "folder"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(SetLastWriteTime(Path(name), when));
    const auto written = test::fs::last_write_time(test::PathOf(Path(name)));
    // The file clock may have another epoch and finer ticks than the system clock, so the value is
    // converted and cut to seconds before comparing.
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(written)), when);
  }
  EXPECT_FALSE(SetLastWriteTime(Path("missing.txt"), when));
}

}  // namespace
}  // namespace zura::platform
