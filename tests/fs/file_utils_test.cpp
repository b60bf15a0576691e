/*
 * Runs the folder listings, the shell move and the shell delete on real entries below a folder
 * owned by the fixture. A test builds its entries with MakeFile and MakeFolder, calls the function
 * under test with backslash paths from Path, then compares the filled list or the tree read back
 * by Tree. GoogleTest constructs a new fixture for each test, so tests share no state through it.
 * Cases that loop inside one test do share the folder, so they build their lists anew or put the
 * tree back in order before the next round.
 */
#include "util/file_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "tests/fs/fs_fixtures.h"

namespace zura {
namespace {

using namespace platform;
using test::kWindowsBuild;
using test::MakeFile;
using test::MakeFolder;
using test::Sorted;
using test::TreeOf;

class FileUtils : public ::testing::Test {
 protected:
  // The shell's delete also removes the read-only entries that the folder's own clean-up cannot.
  void TearDown() override { ShellDelete(root_.CorePath()); }

  // Adds exactly one backslash, so relative must not begin with one. A backslash at its end is
  // kept, which the trailing-backslash cases depend on.
  std::string Path(const std::string& relative) const { return root_.CorePath() + "\\" + relative; }
  std::vector<std::string> Tree() const { return TreeOf(root_.Path()); }

  // Destroyed only after TearDown has run, so the shell's delete still has a valid path to work
  // on.
  test::TempFolder root_;
};

enum class Kind { File, Folder };

// One entry to create and what is expected of it. The bits written and the word read back are
// separate fields because they differ: a file created with 0 reads back as archive, a folder as
// kDir.
struct EntryCase {
  const char* name;
  Kind kind;
  std::uint32_t attributesToSet;
  std::uint32_t attributeWord;  // as the search reports it
  bool listedByFiles;
  bool listedBySubfolders;
  bool wineKeepsIt;  // Wine drops the read-only and archive bits on folders
};

constexpr std::uint32_t kDir = kAttributeDirectory;

// The rows fix two independent rules. A folder is missing from the file listing only when its word
// is exactly kDir, so one further bit puts it there. The subfolder listing leaves out folders with
// the hidden or system bit. A read-only folder therefore appears in both lists, a hidden one only
// among the files.
const EntryCase kEntries[] = {
    {"plain", Kind::Folder, 0, kDir, false, true, true},
    {"Grüße", Kind::Folder, 0, kDir, false, true, true},
    {"hidden folder", Kind::Folder, kAttributeHidden, kDir | kAttributeHidden, true, false, true},
    {"system folder", Kind::Folder, kAttributeSystem, kDir | kAttributeSystem, true, false, true},
    {"hidden system folder", Kind::Folder, kAttributeHidden | kAttributeSystem,
     kDir | kAttributeHidden | kAttributeSystem, true, false, true},
    {"read-only folder", Kind::Folder, kAttributeReadOnly, kDir | kAttributeReadOnly, true, true, false},
    {"archived folder", Kind::Folder, kAttributeArchive, kDir | kAttributeArchive, true, true, false},
    {"file.txt", Kind::File, 0, kAttributeArchive, true, false, true},
    {"no extension", Kind::File, 0, kAttributeArchive, true, false, true},
    {"hidden.txt", Kind::File, kAttributeHidden, kAttributeArchive | kAttributeHidden, true, false, true},
    {"system.dat", Kind::File, kAttributeSystem, kAttributeArchive | kAttributeSystem, true, false, true},
    {"read-only.txt", Kind::File, kAttributeReadOnly, kAttributeArchive | kAttributeReadOnly, true, false, true},
};

TEST_F(FileUtils, ListingsFollowTheAttributeWordOfEachEntry) {
  std::vector<std::string> expectedFiles;
  std::vector<std::string> expectedSubfolders;
  for (const EntryCase& entry : kEntries) {
    // Without this skip the read-only and archived folders would read back as plain kDir under
    // Wine, and the fatal check below would end the test before a listing ran.
    if (kWindowsBuild && !entry.wineKeepsIt) continue;
    SCOPED_TRACE(entry.name);
    const std::string path = Path(entry.name);
    if (entry.kind == Kind::Folder) {
      MakeFolder(path, entry.attributesToSet);
      MakeFile(path + "\\inside.txt");  // never listed: the listings are not recursive
    } else {
      MakeFile(path, entry.attributesToSet);
    }
    // The expected lists rest on this word, so a mismatch stops the test here instead of showing
    // up later as a puzzling difference between lists. An entry that was not created has no word
    // and fails too.
    ASSERT_EQ(ReadAttributes(path), entry.attributeWord);
    // Two separate conditions, not an either-or: one entry may belong to both lists.
    if (entry.listedByFiles) expectedFiles.push_back(path);
    if (entry.listedBySubfolders) expectedSubfolders.push_back(path);
  }

  std::vector<std::string> files;
  ListFilesInFolder(root_.CorePath(), files);
  // Sorting both sides leaves the order out of this test, but an entry listed twice or left out
  // still fails.
  EXPECT_EQ(Sorted(files), Sorted(expectedFiles));

  std::vector<std::string> subfolders;
  ListSubfolders(root_.CorePath(), subfolders);
  EXPECT_EQ(Sorted(subfolders), Sorted(expectedSubfolders));
}

TEST_F(FileUtils, ListingsInTheSearchOrderAppendBehindWhatTheListHolds) {
  MakeFile(Path("a.txt"));
  MakeFile(Path("b.txt"));
  MakeFolder(Path("sub"));

  std::vector<std::string> searchOrder;
  // The order of a search is up to the file system, so it is recorded from a search of the same
  // folder instead of being assumed alphabetical.
  SearchFolder(root_.CorePath() + "\\*.*", 511, [&](const SearchEntry& entry) {
    // Keeps the two files and passes over the dot entries and "sub", which the mask 511 also
    // delivers.
    if (entry.name.ends_with(".txt")) searchOrder.push_back(Path(entry.name));
  });
  // Fatal, because the expected list below indexes elements 0 and 1.
  ASSERT_EQ(searchOrder.size(), 2u);

  // A second listing into the same list keeps the first one's entries and adds its own again.
  std::vector<std::string> list = {"kept", "kept"};
  ListFilesInFolder(root_.CorePath(), list);
  ListFilesInFolder(root_.CorePath(), list);
  const std::vector<std::string> expected = {"kept",         "kept",         searchOrder[0],
                                             searchOrder[1], searchOrder[0], searchOrder[1]};
  EXPECT_EQ(list, expected);

  // The list holds 2 seeded entries and 2 times 2 files by now, so whatever the two subfolder
  // calls append starts at index 6. The second call passes a trailing backslash and must still
  // yield the path with a single separator.
  ListSubfolders(root_.CorePath(), list);
  ListSubfolders(root_.CorePath() + "\\", list);
  EXPECT_EQ(std::vector<std::string>(list.begin() + 6, list.end()), std::vector<std::string>(2, Path("sub")));
}

TEST_F(FileUtils, FolderWithOrWithoutTrailingBackslashGivesTheSameEntries) {
  MakeFile(Path("a.txt"));
  MakeFolder(Path("sub"));
  MakeFolder(Path("hidden"), kAttributeHidden);

  for (const std::string& folder : {root_.CorePath(), root_.CorePath() + "\\"}) {
    SCOPED_TRACE(folder);
    std::vector<std::string> files;
    ListFilesInFolder(folder, files);
    // The hidden folder shows up among the files because its word is more than the plain folder
    // bit.
    EXPECT_EQ(Sorted(files), Sorted({Path("a.txt"), Path("hidden")}));
    std::vector<std::string> subfolders;
    ListSubfolders(folder, subfolders);
    EXPECT_EQ(subfolders, std::vector<std::string>{Path("sub")});
  }
}

TEST_F(FileUtils, FoldersThatCannotBeListedLeaveTheListUnchanged) {
  MakeFolder(Path("empty"));
  MakeFile(Path("a file"));
  // Covers a folder with nothing to list, a missing one, one whose parent is missing too, and a
  // file passed as a folder. The seeded "kept" would reveal a listing that clears the list before
  // it fails.
  for (const std::string& folder : {Path("empty"), Path("missing"), Path("missing\\deeper\\"), Path("a file")}) {
    SCOPED_TRACE(folder);
    std::vector<std::string> list = {"kept"};
    ListFilesInFolder(folder, list);
    ListSubfolders(folder, list);
    EXPECT_EQ(list, std::vector<std::string>{"kept"});
  }
}

// Result and tree are checked separately, so a move that answers false after changing something is
// noticed. The tree must be written in TreeOf's form: sorted, "/" as separator and at the end of
// folders.
struct MoveCase {
  const char* name;
  const char* source;
  const char* destination;
  bool result;
  std::vector<std::string> tree;  // the whole tree afterwards
};

// What the destination means depends on whether it exists. "app\\renamed" does not, so it becomes
// the new name of "a"; "app\\dst" does, so "a" lands in it as "app/dst/a/".
TEST_F(FileUtils, ShellMoveFolderRenamesOrMovesIntoAnExistingFolder) {
  const MoveCase cases[] = {
      {"to a new name",
       "app\\a",
       "app\\renamed",
       true,
       {"app/", "app/dst/", "app/file.txt", "app/renamed/", "app/renamed/f.txt", "app/renamed/inner/",
        "app/renamed/inner/g.txt"}},
      {"into an existing folder",
       "app\\a",
       "app\\dst",
       true,
       {"app/", "app/dst/", "app/dst/a/", "app/dst/a/f.txt", "app/dst/a/inner/", "app/dst/a/inner/g.txt",
        "app/file.txt"}},
      // The finishing step's form: both paths end in a backslash.
      {"with trailing backslashes into an existing folder",
       "app\\a\\",
       "app\\dst\\",
       true,
       {"app/", "app/dst/", "app/dst/a/", "app/dst/a/f.txt", "app/dst/a/inner/", "app/dst/a/inner/g.txt",
        "app/file.txt"}},
      {"with a trailing backslash to a new name",
       "app\\a\\",
       "app\\renamed",
       true,
       {"app/", "app/dst/", "app/file.txt", "app/renamed/", "app/renamed/f.txt", "app/renamed/inner/",
        "app/renamed/inner/g.txt"}},
      {"a file into an existing folder",
       "app\\file.txt",
       "app\\dst\\",
       true,
       {"app/", "app/a/", "app/a/f.txt", "app/a/inner/", "app/a/inner/g.txt", "app/dst/", "app/dst/file.txt"}},
      {"a missing source",
       "app\\missing\\",
       "app\\dst\\",
       false,
       {"app/", "app/a/", "app/a/f.txt", "app/a/inner/", "app/a/inner/g.txt", "app/dst/", "app/file.txt"}},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the previous one's tree. The delete must come first in the
    // condition; in the first round there is nothing to delete, and the missing folder makes the
    // condition true.
    ASSERT_TRUE(ShellDelete(Path("app")) || !FolderExists(Path("app")));
    MakeFile(Path("app\\a\\f.txt"));
    MakeFile(Path("app\\a\\inner\\g.txt"));
    MakeFile(Path("app\\file.txt"));
    MakeFolder(Path("app\\dst"));

    EXPECT_EQ(ShellMoveFolder(Path(c.source), Path(c.destination)), c.result);
    EXPECT_EQ(Tree(), c.tree);
  }
}

TEST_F(FileUtils, ShellMoveFolderKeepsHiddenAndReadOnlyContents) {
  MakeFolder(Path("app\\hidden"), kAttributeHidden);
  MakeFile(Path("app\\hidden\\locked.txt"), kAttributeReadOnly | kAttributeHidden, "contents");
  MakeFolder(Path("backup"));

  // Only "backup" exists, so "backup\\hidden" is taken as the full new name and not as a folder to
  // move into.
  EXPECT_TRUE(ShellMoveFolder(Path("app\\hidden"), Path("backup\\hidden")));
  EXPECT_EQ(Tree(), (std::vector<std::string>{"app/", "backup/", "backup/hidden/", "backup/hidden/locked.txt"}));
  EXPECT_EQ(ReadAttributes(Path("backup\\hidden")), kDir | kAttributeHidden);
  EXPECT_EQ(ReadAttributes(Path("backup\\hidden\\locked.txt")),
            kAttributeArchive | kAttributeReadOnly | kAttributeHidden);
  EXPECT_EQ(test::ReadFile(test::PathOf(Path("backup\\hidden\\locked.txt"))), "contents");
}

TEST_F(FileUtils, ShellMoveFolderDoesNotMergeIntoAnEntryOfTheSameName) {
  MakeFile(Path("a\\f.txt"));
  MakeFile(Path("dst\\a\\other.txt"));

  // "dst" exists, so the target would be "dst\\a", which is taken. The unchanged tree shows that
  // f.txt was not moved across before the refusal.
  EXPECT_FALSE(ShellMoveFolder(Path("a"), Path("dst")));
  EXPECT_EQ(Tree(), (std::vector<std::string>{"a/", "a/f.txt", "dst/", "dst/a/", "dst/a/other.txt"}));
}

TEST_F(FileUtils, ShellDeleteFolderRemovesTheWholeTreeWithoutAsking) {
  for (const char* path : {"top", "top\\"}) {
    SCOPED_TRACE(path);
    MakeFile(Path("top\\plain.txt"));
    MakeFile(Path("top\\locked.txt"), kAttributeReadOnly | kAttributeHidden | kAttributeSystem);
    MakeFolder(Path("top\\hidden\\deeper"), 0);
    // The folder already exists from the line above, so this call only sets its attribute.
    // Creating the deeper folder first means that the hidden bit falls on "hidden" alone.
    MakeFolder(Path("top\\hidden"), kAttributeHidden);
    MakeFile(Path("top\\hidden\\deeper\\locked.txt"), kAttributeReadOnly);
    MakeFile(Path("beside.txt"));

    EXPECT_TRUE(ShellDeleteFolder(Path(path)));
    // The file beside the folder must survive, which shows that the delete stays within the path
    // it was given.
    EXPECT_EQ(Tree(), std::vector<std::string>{"beside.txt"});
  }
}

TEST_F(FileUtils, ShellDeleteFolderOfAMissingPathAnswersFalse) {
  EXPECT_FALSE(ShellDeleteFolder(Path("missing")));
  EXPECT_FALSE(ShellDeleteFolder(Path("missing\\deeper\\")));
  // The failed deletes must not have created anything on the way, such as the missing parent.
  EXPECT_EQ(Tree(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zura
