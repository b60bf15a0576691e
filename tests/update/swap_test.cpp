/*
 * Checks the closing steps of an update on real files in a temporary folder: staged entries taking
 * their places, then the record, the commit and the program's start. The order of the set-up
 * decides the outcome: BeginTestUpdate journals the names present at that moment, so a file
 * written before it belongs to the old installation and one written after it is a stranger. Two
 * tests call MoveStagedEntriesIntoPlace on a staging folder made by hand; the third calls
 * FinishUpdate and reads the result from the test host, the journal and the record.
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

class FinishUpdateTest : public ::testing::Test {
 protected:
  // Ends in a backslash because names are appended straight to it, as BeginTestUpdate does with
  // the backup's name.
  std::string ProgramFolder() const { return folder_.CorePath() + "\\"; }
  fs::path Root() const { return folder_.Path(); }
  fs::path Backup() const { return Root() / test::kTestBackupName; }

  test::TempFolder folder_;
};

// The files the backup kept in place give way to the staged ones, their old copies going into the
// backup, where a rollback finds them; everything else of the staging folder moves in by renames.
TEST_F(FinishUpdateTest, StagedEntriesMoveInAndAKeptFileGivesWayItsOldCopyIntoTheBackup) {
  test::WriteFile(Root() / "ZuRa.Updater.exe", "old updater");
  test::WriteFile(Root() / "unins000.dat", "old uninstall data");
  // Begun after the two old files are written, so the journal lists both as present.
  UpdateTransaction update = test::BeginTestUpdate(ProgramFolder());
  const fs::path staging = Root() / "ZuRa.Updater.staging";
  fs::create_directories(staging / "bin" / "deep");
  test::WriteFile(staging / "bin" / "deep" / "a.dll", "a");
  test::WriteFile(staging / "ZuRa.Updater.exe", "new updater");
  test::WriteFile(staging / "unins000.dat", "new uninstall data");

  EXPECT_TRUE(MoveStagedEntriesIntoPlace(update, test::ToCorePath(staging) + "\\"));

  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(test::ReadFile(Root() / "bin" / "deep" / "a.dll"), "a");
  EXPECT_EQ(test::ReadFile(Root() / "ZuRa.Updater.exe"), "new updater");
  EXPECT_EQ(test::ReadFile(Root() / "unins000.dat"), "new uninstall data");
  EXPECT_EQ(test::ReadFile(Backup() / "ZuRa.Updater.exe"), "old updater");
  EXPECT_EQ(test::ReadFile(Backup() / "unins000.dat"), "old uninstall data");
  // The journal knew of them before they came.
  const JournalReading journal = ReadJournal(ProgramFolder());
  // Read back from the disk, not from update's memory. Names are those of the top level: "bin"
  // stands for bin/deep/a.dll as well.
  EXPECT_TRUE(journal.journal.addingNames.contains("bin"));
  EXPECT_TRUE(journal.journal.addingNames.contains("ZuRa.Updater.exe"));
}

// What the program wrote into its folder while it closed is not the update's to replace.
TEST_F(FinishUpdateTest, AnythingElseInTheWayFailsTheMove) {
  UpdateTransaction update = test::BeginTestUpdate(ProgramFolder());
  // Written after the journal, so settings.cfg is not among its present names.
  test::WriteFile(Root() / "settings.cfg", "saved while closing");
  const fs::path staging = Root() / "ZuRa.Updater.staging";
  fs::create_directories(staging);
  test::WriteFile(staging / "settings.cfg", "new settings");

  EXPECT_FALSE(MoveStagedEntriesIntoPlace(update, test::ToCorePath(staging) + "\\"));
  EXPECT_EQ(test::ReadFile(Root() / "settings.cfg"), "saved while closing");
}

TEST_F(FinishUpdateTest, RecordsTheNewVersionCommitsStartsTheProgramAndArmsTheFinalTick) {
  test::TestHost host(folder_);
  host.storage.SetRoot({test::FileItem("ZuRa program 1.25.zip")});
  TLinksList links;
  TCheckAndInstallPass pass{.LinksList = links};
  pass.ServerVersion = "1,25";
  pass.PackageItem = &host.storage.Drive()[0];
  UpdateTransaction update = test::BeginTestUpdate(ProgramFolder());
  UpdateUnderWay underWay;

  EXPECT_EQ(FinishUpdate(host, pass, update, underWay), FinishOutcome::Done);

  EXPECT_EQ(host.statuses, std::vector<std::string>{"Done!"});
  EXPECT_EQ(host.launches, 1);
  EXPECT_TRUE(host.CycleTimer().Enabled());
  EXPECT_EQ(host.CycleTimer().Interval(), 1000u);
  // underWay is still in scope, so it is FinishUpdate that ended the state, not a destructor.
  EXPECT_FALSE(IsUpdateUnderWay());
  EXPECT_TRUE(update.Journal().committed);
  EXPECT_FALSE(fs::exists(Root() / "ZuRa.Updater.journal"));
  const std::string record = test::ReadFile(test::FromCorePath(host.RecordPath()));
  // The time after "Last Update Checked=" changes with every run, so the bytes before it and the
  // ending are compared separately.
  EXPECT_TRUE(record.starts_with("[Program]\r\nInstalled Version=1,25\r\nLast Update Checked="));
  EXPECT_TRUE(record.ends_with("\r\n\r\n"));
  // Getting the default back shows that the key is missing, not merely empty.
  EXPECT_EQ(IniFile(host.RecordPath()).ReadString("Program", "Last Check", "absent"), "absent");
}

}  // namespace
}  // namespace zura
