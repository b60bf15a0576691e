/*
 * Runs the closing steps of an update against a temporary folder on disk and compares the files
 * that are there afterwards. Most cases take one step alone: lifting the package's top folder into
 * the program folder, giving left-out entries their installed copies back, or writing the saved
 * links over the package's list. The last case runs the whole finish through a test host and
 * checks the commit, the launch, the timer and the record. The unpacked files and the unpack
 * results are written by hand, so the two have to be kept in step when a case changes.
 */
#include "update/transaction/finish_update.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "tests/update/pass_test_host.h"
#include "tests/update/started_update.h"
#include "update/transaction/update_journal.h"
#include "util/ini_file.h"

namespace zura {
namespace {

namespace fs = test::fs;
using zip::EntryOutcome;

class FinishUpdateTest : public ::testing::Test {
 protected:
  // The update gets the folder in the core's path form with a closing backslash, while the checks
  // reach the same folder through Root().
  std::string ProgramFolder() const { return folder_.CorePath() + "\\"; }
  fs::path Root() const { return folder_.Path(); }
  fs::path Backup() const { return Root() / test::kTestBackupName; }

  // Googletest builds a new fixture object for each test, so every test works in a TempFolder of
  // its own.
  test::TempFolder folder_;
};

// Both readme files are listed as extracted, so the one in the root is the package's too and the
// inner one must not overwrite it.
TEST_F(FinishUpdateTest, FlattensTheSameNamedTopFolderAndTheRootsOwnEntryStays) {
  UpdateTransaction update = test::BeginTestUpdate(ProgramFolder());
  const fs::path top = Root() / "ZuRa program 1.25";
  fs::create_directories(top / "bin" / "deep");
  test::WriteFile(top / "bin" / "deep" / "a.dll", "a");
  test::WriteFile(top / "ZuRa program.exe", "new program");
  test::WriteFile(top / "readme.txt", "inner readme");
  test::WriteFile(Root() / "readme.txt", "outer readme");
  const zip::UnpackResult unpacked = test::Unpacked({{"ZuRa program 1.25/bin/deep/a.dll", EntryOutcome::Extracted},
                                                     {"ZuRa program 1.25/ZuRa program.exe", EntryOutcome::Extracted},
                                                     {"ZuRa program 1.25/readme.txt", EntryOutcome::Extracted},
                                                     {"readme.txt", EntryOutcome::Extracted}});

  // The folder matches because its name is the package's without the extension: "ZuRa program
  // 1.25.zip" gives "ZuRa program 1.25".
  EXPECT_TRUE(FlattenTopFolder(update, "ZuRa program 1.25.zip", unpacked));

  // The top folder goes away whole, along with the inner readme that was not moved out of it.
  EXPECT_FALSE(fs::exists(top));
  EXPECT_EQ(test::ReadFile(Root() / "bin" / "deep" / "a.dll"), "a");
  EXPECT_EQ(test::ReadFile(Root() / "ZuRa program.exe"), "new program");
  EXPECT_EQ(test::ReadFile(Root() / "readme.txt"), "outer readme");
}

// With 1.24 against 1.25 nothing moves, and having nothing to flatten still counts as success.
TEST_F(FinishUpdateTest, LeavesATopFolderOfAnotherNameAlone) {
  UpdateTransaction update = test::BeginTestUpdate(ProgramFolder());
  fs::create_directories(Root() / "ZuRa program 1.24" / "bin");
  EXPECT_TRUE(FlattenTopFolder(update, "ZuRa program 1.25.zip", {}));
  EXPECT_TRUE(fs::exists(Root() / "ZuRa program 1.24" / "bin"));
  EXPECT_FALSE(fs::exists(Root() / "bin"));
}

// The files the backup kept in place give way to the package's, their old copies going into the
// backup, where a rollback finds them.
TEST_F(FinishUpdateTest, AKeptFileInTheTopFolderReplacesTheInstalledOneWhoseCopyGoesIntoTheBackup) {
  // Written before the update begins, so that these two files count as installed ones.
  test::WriteFile(Root() / "ZuRa.Updater.exe", "old updater");
  test::WriteFile(Root() / "unins000.dat", "old uninstall data");
  UpdateTransaction update = test::BeginTestUpdate(ProgramFolder());
  const fs::path top = Root() / "ZuRa program 1.25";
  fs::create_directories(top);
  test::WriteFile(top / "ZuRa.Updater.exe", "new updater");
  test::WriteFile(top / "unins000.dat", "new uninstall data");

  // The empty unpack result lists nothing for the root. That sets these files apart from the
  // readme above, which the package itself had put there.
  EXPECT_TRUE(FlattenTopFolder(update, "ZuRa program 1.25.zip", {}));

  EXPECT_FALSE(fs::exists(top));
  EXPECT_EQ(test::ReadFile(Root() / "ZuRa.Updater.exe"), "new updater");
  EXPECT_EQ(test::ReadFile(Root() / "unins000.dat"), "new uninstall data");
  EXPECT_EQ(test::ReadFile(Backup() / "ZuRa.Updater.exe"), "old updater");
  EXPECT_EQ(test::ReadFile(Backup() / "unins000.dat"), "old uninstall data");
}

TEST_F(FinishUpdateTest, AnEntryLeftOutGetsItsInstalledCopyBackAndTheBackupStaysWhole) {
  UpdateTransaction update = test::BeginTestUpdate(ProgramFolder());
  fs::create_directories(Backup() / "plugins");
  test::WriteFile(Backup() / "ZuRa program.exe", "old program");
  test::WriteFile(Backup() / "plugins" / "old.dll", "old plugin");
  // The attribute is set on the backup's copy only, so finding it in the root later shows that
  // attributes come back with the contents.
  platform::WriteAttributes(test::ToCorePath(Backup() / "plugins" / "old.dll"), platform::kAttributeReadOnly);
  test::WriteFile(Backup() / "taken.txt", "old taken");
  test::WriteFile(Root() / "taken.txt", "written by a later entry of that name");
  // Only the first two entries have both a copy in the backup and a free place in the root. The
  // first is also looked up without the top folder, as "ZuRa program.exe".
  const zip::UnpackResult unpacked = test::Unpacked({
      {"ZuRa program 1.25/ZuRa program.exe", EntryOutcome::Failed},  // answered Ignore
      {"plugins/old.dll", EntryOutcome::Skipped},                     // a cancelled password
      {"new.dll", EntryOutcome::Failed},                              // nothing installed to keep
      {"taken.txt", EntryOutcome::Failed},                            // something took its place
      {"../outside.txt", EntryOutcome::Skipped},                      // never written anywhere
  });

  EXPECT_TRUE(RestoreLeftOutEntries(update, "ZuRa program 1.25.zip", unpacked));

  EXPECT_EQ(test::ReadFile(Root() / "ZuRa program.exe"), "old program");
  EXPECT_EQ(test::ReadFile(Root() / "plugins" / "old.dll"), "old plugin");
  // A file without readable attributes counts as 0 here and fails the comparison.
  EXPECT_EQ(platform::ReadAttributes(test::ToCorePath(Root() / "plugins" / "old.dll")).value_or(0) &
                platform::kAttributeReadOnly,
            platform::kAttributeReadOnly);
  EXPECT_FALSE(fs::exists(Root() / "new.dll"));
  EXPECT_EQ(test::ReadFile(Root() / "taken.txt"), "written by a later entry of that name");
  // The backup must still hold its files after the restore, so entries have to be copied back, not
  // moved.
  EXPECT_EQ(test::ReadFile(Backup() / "ZuRa program.exe"), "old program");
  EXPECT_EQ(test::ReadFile(Backup() / "plugins" / "old.dll"), "old plugin");
}

TEST_F(FinishUpdateTest, WritesTheLinesBackInTheirEncodingEachEndedByCrLf) {
  // The UTF-16 text holds zero bytes and so needs its length given: 2 for the mark, 6 + 4 for
  // "one" and its line end, 6 + 4 for "two" and 10 + 4 for "three" make 36.
  const struct {
    TextEncoding encoding;
    std::string expected;
  } cases[] = {
      {TextEncoding::Ansi, "one\r\ntwo\r\nthree\r\n"},
      {TextEncoding::Utf8WithBom, "\xEF\xBB\xBFone\r\ntwo\r\nthree\r\n"},
      {TextEncoding::Utf16LeWithBom, std::string("\xFF\xFEo\0n\0e\0\r\0\n\0t\0w\0o\0\r\0\n\0t\0h\0r\0e\0e\0\r\0\n\0", 36)},
  };
  for (const auto& c : cases) {
    // These 18 bytes are one more than the 17 of the Ansi result, so a write that did not cut the
    // old file off would leave a byte behind and fail.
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

TEST_F(FinishUpdateTest, RecordsTheNewVersionCommitsStartsTheProgramAndArmsTheFinalTick) {
  test::TestHost host(folder_);
  host.storage.SetRoot({test::FileItem("ZuRa program 1.25.zip")});
  TLinksList links;
  TCheckAndInstallPass pass{.LinksList = links};
  pass.ServerVersion = "1,25";
  // Points at the item that SetRoot put into the storage, so SetRoot has to come first.
  pass.PackageItem = &host.storage.Drive()[0];
  UpdateTransaction update = test::BeginTestUpdate(ProgramFolder());
  UpdateUnderWay underWay;

  EXPECT_TRUE(FinishUpdate(host, pass, update, {}, underWay));

  EXPECT_EQ(host.statuses, std::vector<std::string>{"Done!"});
  EXPECT_EQ(host.launches, 1);
  EXPECT_TRUE(host.CycleTimer().Enabled());
  EXPECT_EQ(host.CycleTimer().Interval(), 1000u);
  // underWay is still in scope here, so it is FinishUpdate and not the destructor that ended the
  // mark.
  EXPECT_FALSE(IsUpdateUnderWay());
  EXPECT_TRUE(update.Journal().committed);
  // The journal object remains readable in memory after its file is gone.
  EXPECT_FALSE(fs::exists(Root() / "ZuRa.Updater.journal"));
  const std::string record = test::ReadFile(test::FromCorePath(host.RecordPath()));
  // The time of the check differs from run to run, so only the text before it and the closing
  // blank line are compared.
  EXPECT_TRUE(record.starts_with("[Program]\r\nInstalled Version=1,25\r\nLast Update Checked="));
  EXPECT_TRUE(record.ends_with("\r\n\r\n"));
  EXPECT_EQ(IniFile(host.RecordPath()).ReadString("Program", "Last Check", "absent"), "absent");
}

}  // namespace
}  // namespace zura
