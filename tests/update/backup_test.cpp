/*
 * Runs the backup step of an update on a real temporary folder and checks what moves, what stays
 * and which questions are asked. The fixture seeds an installation with two older backups and a
 * look-alike; each test queues its dialog answers and then calls Run, which goes through the
 * questions, the journal, the move and the deletion in that order. The queued answers have to be
 * in place before Run, since the questions come first. The tests then compare folder listings,
 * recorded dialogs and the state left in the pass.
 */
#include "update/transaction/backup.h"
#include "update/transaction/older_backups.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/fs.h"
#include "platform/headless/headless_ui.h"
#include "tests/update/pass_test_host.h"

namespace zura {
namespace {

namespace fs = test::fs;
namespace headless = platform::headless;
using headless::DialogAnswer;
using platform::ui::DialogResult;

// Lists the top level only. A set makes the comparison independent of the order in which the file
// system returns entries.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class Backup : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path root = folder_.Path();
    for (const char* file : {"ZuRa program.exe", "ZuRa.Updater.exe", "ZuRa.Updater (2).exe", "unins000.exe",
                             "unins000.dat", "links.txt", "ZuRa.Updater.inf", "LICENSE"}) {
      test::WriteFile(root / file, file);
    }
    // The nested file holds the name of its top folder, so a test can tell that a folder moved
    // with its contents. The lower-case entry checks that older backups are matched by exact case.
    for (const char* folder : {"data", "Backup.[v.1,0].01.01.26 10.00.00", "Backup.[v.1,1].02.01.26 10.00.00",
                               "backup.[v.lower"}) {
      fs::create_directories(root / folder / "inner");
      test::WriteFile(root / folder / "inner" / "file.txt", folder);
    }
    // This version ends up in the name of the new backup, "Backup.[v.1,25].", which the first test
    // checks.
    pass_.ServerVersion = "1,25";
  }

  // The older backups' questions as the pass asks them, before anything is fetched; then the
  // backup at the swap, and what the user let go deleted after it. The backup folder, with its
  // trailing backslash.
  std::string Run() {
    const platform::FileNameSet letGo = AskWhichOlderBackupsToDelete(host_.UpdaterFolder(), pass_);
    // Compared again at the end of the run, to prove that no question comes up once the backup has
    // begun.
    const size_t questionsBeforeTheBackup = headless::RecordedDialogs().size();
    const std::optional<UpdateJournal> journal = BeginBackup(host_, pass_);
    EXPECT_TRUE(journal.has_value());
    if (!journal) return {};
    // The folders let go are passed in so that the move leaves them out of the new backup; the
    // next call then deletes them where they are.
    EXPECT_TRUE(MoveInstalledFilesIntoBackup(host_.UpdaterFolder(), *journal, letGo));
    DeleteOlderBackups(host_.UpdaterFolder(), letGo);
    EXPECT_EQ(headless::RecordedDialogs().size(), questionsBeforeTheBackup);
    return host_.UpdaterFolder() + journal->backupName + "\\";
  }
  fs::path Native(const std::string& corePath) { return test::FromCorePath(corePath); }

  test::TempFolder folder_;
  // Members are built in the order they are declared: the host needs folder_, and the pass needs
  // links_.
  test::TestHost host_{folder_};
  TLinksList links_;
  TCheckAndInstallPass pass_{.LinksList = links_};
};

TEST_F(Backup, MovesEverythingButTheKeptEntriesIntoADatedFolder) {
  headless::SetDialogHandler(headless::AnswerInOrder({{DialogResult::No, std::nullopt}, {DialogResult::No, std::nullopt}}));
  const std::string backupFolder = Run();

  // The path ends in a separator, so filename alone would be empty; parent_path drops the
  // separator first.
  const std::string backupName = fs::path(Native(backupFolder)).parent_path().filename().string();
  EXPECT_TRUE(backupName.starts_with("Backup.[v.1,25]."));
  // The time stamp differs on every run, so only its length is checked: 16 characters up to the
  // last dot plus 17 for date and time, 33 in all.
  EXPECT_EQ(backupName.size(), std::string("Backup.[v.1,25].dd.mm.yy hh.mm.ss").size());
  // The journal of the update that has just begun stays beside the updater.
  EXPECT_EQ(Names(folder_.Path()), (std::set<std::string>{backupName, "ZuRa.Updater.exe", "unins000.exe",
                                                          "unins000.dat", "ZuRa.Updater.journal"}));
  // "ZuRa.Updater (2).exe" moves although "ZuRa.Updater.exe" stays, so the kept entries are
  // matched by their full names.
  EXPECT_EQ(Names(Native(backupFolder)),
            (std::set<std::string>{"ZuRa program.exe", "ZuRa.Updater (2).exe", "links.txt", "ZuRa.Updater.inf", "LICENSE",
                                   "data", "Backup.[v.1,0].01.01.26 10.00.00", "Backup.[v.1,1].02.01.26 10.00.00",
                                   "backup.[v.lower"}));
  EXPECT_EQ(test::ReadFile(Native(backupFolder) / "data" / "inner" / "file.txt"), "data");

  // Two older backups, both kept: a question for each; the lower-case look-alike is none.
  ASSERT_EQ(headless::RecordedDialogs().size(), 2u);
  EXPECT_EQ(headless::RecordedDialogs()[0].caption, "Confirm");
  // Collected in a set because the order of the two questions does not matter here.
  std::set<std::string> questions;
  for (const auto& dialog : headless::RecordedDialogs()) questions.insert(dialog.text);
  EXPECT_EQ(questions,
            (std::set<std::string>{
                "Older backup detected:\r\nBackup.[v.1,0].01.01.26 10.00.00\r\nWould you like to delete it?",
                "Older backup detected:\r\nBackup.[v.1,1].02.01.26 10.00.00\r\nWould you like to delete it?"}));
  EXPECT_FALSE(pass_.DeleteOlderBackups);
  EXPECT_EQ(host_.terminations, 1);
}

TEST_F(Backup, AYesDeletesThisAndEveryFurtherOlderBackupWithoutAsking) {
  // One answer is enough for two older backups, because a yes also covers those that follow.
  headless::SetDialogHandler(headless::AnswerInOrder({{DialogResult::Yes, std::nullopt}}));
  const std::string backupFolder = Run();

  EXPECT_EQ(headless::RecordedDialogs().size(), 1u);
  EXPECT_TRUE(pass_.DeleteOlderBackups);
  const std::set<std::string> backedUp = Names(Native(backupFolder));
  EXPECT_FALSE(backedUp.contains("Backup.[v.1,0].01.01.26 10.00.00"));
  EXPECT_FALSE(backedUp.contains("Backup.[v.1,1].02.01.26 10.00.00"));
  EXPECT_TRUE(backedUp.contains("backup.[v.lower"));
  // The new backup, the updater, the two uninstaller files and the journal make five, so the older
  // backups are really gone and not just left out of the move.
  EXPECT_EQ(Names(folder_.Path()).size(), 5u);
}

TEST_F(Backup, AHiddenFolderIsNoOlderBackupAndMovesWithTheFiles) {
  fs::create_directory(folder_.Path() / "Backup.[v.0,9] hidden");
  // 0x12 combines the Windows attribute bits for hidden (0x02) and folder (0x10). The name starts
  // like an older backup's, so only the hidden bit keeps it from being asked about.
  ASSERT_TRUE(platform::WriteAttributes(test::ToCorePath(folder_.Path() / "Backup.[v.0,9] hidden"), 0x12));
  headless::SetDialogHandler(headless::AnswerInOrder({{DialogResult::No, std::nullopt}, {DialogResult::No, std::nullopt}}));
  const std::string backupFolder = Run();
  EXPECT_EQ(headless::RecordedDialogs().size(), 2u);  // not offered: the folder listing does not see it
  // Being hidden keeps the folder out of the questions, but not out of the move.
  EXPECT_TRUE(fs::exists(Native(backupFolder) / "Backup.[v.0,9] hidden"));
}

}  // namespace
}  // namespace zura
