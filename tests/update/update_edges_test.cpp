// The edges of an update as a user and an attacker meet them: a journal that is not ours, a folder
// that cannot be read back, a folder moved only in part, a program that saves while it closes, an
// entry answered Ignore, a move of the flattening that fails, the running updater in the package,
// a full disk at the record, and "X" in the middle of the unpacking. Windows' refusal to delete or
// replace a running program's file is kept natively for this process's own executable, so the
// updater's file in these folders is a hard link to the running test program.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <cerrno>
#include <cstdio>
#include <map>

#include "platform/fs.h"
#include "platform/headless/headless_ui.h"
#include "tests/update/fs_call_counter.h"
#include "tests/update/pass_test_host.h"
#include "tests/update/started_update.h"
#include "tests/zip/zip_builder.h"
#include "update/transaction/folder_names.h"
#include "update/transaction/install_names.h"
#include "update/check_and_install.h"
#include "update/transaction/recovery.h"
#include "update/update_cancellation.h"
#include "update/transaction/update_journal.h"
#include "util/ini_file.h"

namespace zura {
namespace {

namespace fs = test::fs;
namespace fscalls = test::fscalls;
namespace headless = platform::headless;
using platform::ui::DialogResult;

constexpr const char* kPackage = "ZuRa program 1.25.zip";
constexpr const char* kRunningImage = "<the running updater>";

std::pair<dev_t, ino_t> FileId(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {0, 0};
  return {status.st_dev, status.st_ino};
}

bool IsRunningImage(const fs::path& path) { return FileId(path) == FileId("/proc/self/exe"); }

// Names and contents below the folder; the record by the version it names, the running updater by
// what it is.
std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).generic_string();
    if (entry.is_directory()) {
      tree[name] = "<folder>";
    } else if (IsRunningImage(entry.path())) {
      tree[name] = kRunningImage;
    } else if (entry.path().filename() == "ZuRa.Updater.inf") {
      tree[name] = IniFile(test::ToCorePath(entry.path())).ReadString("Program", "Installed Version", "");
    } else {
      tree[name] = test::ReadFile(entry.path());
    }
  }
  return tree;
}

// The running test program stands in for the running updater.
void LinkRunningUpdater(const fs::path& root) {
  fs::remove(root / "ZuRa.Updater.exe");
  fs::create_hard_link(fs::read_symlink("/proc/self/exe"), root / "ZuRa.Updater.exe");
}

void SeedProgramFolder(const fs::path& root) {
  fs::create_directories(root);
  test::WriteFile(root / "ZuRa program.exe", "old program");
  LinkRunningUpdater(root);
  test::WriteFile(root / "ZuRa.Updater.inf", "[Program]\r\nInstalled Version=1,20\r\n");
  test::WriteFile(root / "links.txt", "user line\r\n");
  test::WriteFile(root / "unins000.dat", "old uninstall data");
  test::WriteFile(root / "readme.txt", "old readme");
  fs::create_directories(root / "plugins");
  test::WriteFile(root / "plugins" / "old.dll", "old plugin");
}

// The package as vendors make it: one top folder named like the archive.
std::vector<test::FixtureEntry> NewEntries() {
  return {
      {.name = "ZuRa program 1.25/ZuRa program.exe", .content = "new program"},
      {.name = "ZuRa program 1.25/readme.txt", .content = "new readme"},
      {.name = "ZuRa program 1.25/plugins/new.dll", .content = "new plugin"},
      {.name = "ZuRa program 1.25/data/settings.ini", .content = "new settings"},
  };
}

// Seeds the folder and runs a pass over it that finds the package, with the program running; the
// folder as it was before.
std::map<std::string, std::string> RunSeededUpdate(test::TestHost& host, const fs::path& root) {
  SeedProgramFolder(root);
  std::map<std::string, std::string> before = Tree(root);
  host.storage.SetRoot({test::FileItem(kPackage)});
  host.storage.contents[kPackage] = test::BuildZip(NewEntries());
  host.programRunning = true;
  TLinksList links;
  TCheckAndInstallPass pass{.ProgramWasRunning = true, .LinksList = links};
  RunCheckAndInstall(host, pass);
  return before;
}

// The next start finds the update unfinished and puts the folder back as it was before.
void ExpectTheNextStartUndoesIt(const fs::path& root, const std::map<std::string, std::string>& before) {
  const RecoveryOutcome outcome = RecoverInterruptedUpdate(test::ToCorePath(root) + "\\", {});
  EXPECT_EQ(outcome.result, RecoveryResult::Restored);
  EXPECT_TRUE(outcome.startProgram);
  EXPECT_EQ(Tree(root), before);
}

class UpdateEdges : public ::testing::Test {
 protected:
  void SetUp() override {
    SeedProgramFolder(Root());
    fs::create_directories(Outside());
    test::WriteFile(Outside() / "precious.txt", "not the updater's");
    before_ = Tree(Root());
    host_.storage.SetRoot({test::FileItem(kPackage)});
    host_.storage.contents[kPackage] = test::BuildZip(NewEntries());
    host_.programRunning = true;
  }
  void TearDown() override {
    fscalls::FailRenamesFrom("", 0);
    fscalls::FailListingsOf("");
    fscalls::FailWritesTo("");
  }

  // The program folder lies inside the test's folder, beside a folder that is not the updater's.
  fs::path Root() const { return folder_.Path() / "program"; }
  fs::path Outside() const { return folder_.Path() / "victim"; }
  std::string ProgramFolder() const { return test::ToCorePath(Root()) + "\\"; }

  void Run() {
    links_.Lines = {"user line"};
    TCheckAndInstallPass pass{.ProgramWasRunning = true, .LinksList = links_};
    headless::RunFromTest([&] { RunCheckAndInstall(host_, pass); });
  }
  void SetPackage(std::vector<test::FixtureEntry> entries) {
    host_.storage.contents[kPackage] = test::BuildZip(std::move(entries));
  }
  std::string Status() const { return host_.statuses.empty() ? "" : host_.statuses.back(); }

  test::TempFolder folder_;
  test::TestHost host_{test::ToCorePath(folder_.Path() / "program")};
  TLinksList links_;
  std::map<std::string, std::string> before_;
};

// The journals a damaged disk or another program could leave, each with what it would have done if
// it were believed. One that is not this updater's is set aside; one that is (its header and its
// backup's name read, and that backup is there) but does not read whole stops the updater, which
// says where the old files are; nothing is moved or deleted because of either.
TEST_F(UpdateEdges, AJournalThatFailsItsChecksIsNeverActedOn) {
  const std::string backup = "Backup.[v.1,25].01.01.26 10.00.00";
  const std::string head = "ZuRa.Updater journal 2\r\nBackup=" + backup + "\r\nVersion=1,25\r\nProgram stopped=1\r\n";
  const std::string present = "Present=" + backup + "\r\nPresent=ZuRa program.exe\r\nPresent=plugins\r\n";
  enum class Expect { SetAside, Stops, Finishes };
  const struct {
    const char* what;
    std::string text;
    Expect expect;
  } cases[] = {
      {"the backup outside the folder",
       "ZuRa.Updater journal 2\r\nBackup=..\\victim\r\nVersion=1,25\r\nProgram stopped=1\r\nPresent=..\\victim\r\nEnd\r\n",
       Expect::SetAside},
      {"an entry outside the folder", head + present + "Present=..\\victim\r\nEnd\r\n", Expect::Stops},
      {"an added name outside the folder", head + present + "End\r\nAdding=..\\victim\r\n", Expect::Stops},
      {"an added name with a drive", head + present + "End\r\nAdding=C:\\Windows\r\n", Expect::Stops},
      {"an added name with a stream", head + present + "End\r\nAdding=readme.txt:stream\r\n", Expect::Stops},
      {"an added name of the backup itself", head + present + "End\r\nAdding=" + backup + "\r\n", Expect::Stops},
      {"an added name of the journal", head + present + "End\r\nAdding=ZuRa.Updater.journal\r\n", Expect::Stops},
      {"a torn append: zeros, then a line", head + present + "End\r\nAdding=data\r\n" + std::string(9, '\0') +
                                                "\r\nAdding=readme.txt\r\n",
       Expect::Stops},
      {"garbage", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR garbage\r\n", 26), Expect::SetAside},
      {"the backup named twice", head + "Backup=" + backup + "\r\n" + present + "End\r\n", Expect::Stops},
      {"an entry listed twice", head + present + "Present=plugins\r\nEnd\r\n", Expect::Stops},
      {"an added name listed twice", head + present + "End\r\nAdding=data\r\nAdding=data\r\n", Expect::Stops},
      {"an empty backup name", "ZuRa.Updater journal 2\r\nBackup=\r\nVersion=1,25\r\nProgram stopped=1\r\nEnd\r\n",
       Expect::SetAside},
      {"a backup not among the entries", head + "Present=ZuRa program.exe\r\nEnd\r\n", Expect::Stops},
      {"a backup of another version",
       "ZuRa.Updater journal 2\r\nBackup=" + backup + "\r\nVersion=1,30\r\nProgram stopped=1\r\n" + present + "End\r\n",
       Expect::Stops},
      {"a line after the commit", head + present + "End\r\nCommitted\r\nAdding=data\r\n", Expect::Finishes},
      {"a journal of the earlier format", "ZuRa.Updater journal 1\r\nBackup=" + backup + "\r\nEnd\r\n",
       Expect::SetAside},
  };
  std::printf("%-36s  %-44s  %s\n", "hostile journal", "found", "what happened");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An older backup of that very name, with the files a believed rollback would have brought back.
    fs::create_directories(Root() / backup / "plugins");
    test::WriteFile(Root() / backup / "plugins" / "older.dll", "older");
    test::WriteFile(Root() / "ZuRa.Updater.journal", c.text);
    const auto folderBefore = Tree(Root());
    const auto outsideBefore = Tree(Outside());

    const RecoveryOutcome outcome = RecoverInterruptedUpdate(ProgramFolder(), {});

    auto folderAfter = Tree(Root());
    auto expected = folderBefore;
    std::string happened;
    switch (c.expect) {
      case Expect::SetAside:
        EXPECT_EQ(outcome.result, RecoveryResult::JournalRefused);
        EXPECT_EQ(folderAfter["ZuRa.Updater.journal.rejected"], c.text);
        folderAfter.erase("ZuRa.Updater.journal.rejected");
        expected.erase("ZuRa.Updater.journal");
        happened = "set aside";
        break;
      case Expect::Stops:
        EXPECT_EQ(outcome.result, RecoveryResult::Failed);
        EXPECT_FALSE(outcome.startProgram);
        EXPECT_EQ(outcome.oldFilesFolder, ProgramFolder() + backup);
        happened = "the updater stops and says so";
        break;
      case Expect::Finishes:
        EXPECT_EQ(outcome.result, RecoveryResult::Finished);
        expected.erase("ZuRa.Updater.journal");
        happened = "read as committed";
        break;
    }
    EXPECT_EQ(folderAfter, expected);
    EXPECT_EQ(Tree(Outside()), outsideBefore);
    const JournalReading reading = ParseJournal(c.text);
    std::printf("%-36s  %-44s  %s; %s\n", c.what,
                reading.endsInATear ? "a tear after End" : reading.problem.c_str(), happened.c_str(),
                folderAfter == expected ? "nothing moved or deleted" : "CHANGED THE FOLDER");
    fs::remove(Root() / "ZuRa.Updater.journal.rejected");
    fs::remove(Root() / "ZuRa.Updater.journal");
    fs::remove_all(Root() / backup);
  }

  // With the journal set aside, the update runs as if there had been none.
  test::WriteFile(Root() / "ZuRa.Updater.journal", cases[0].text);
  ASSERT_EQ(RecoverInterruptedUpdate(ProgramFolder(), {}).result, RecoveryResult::JournalRefused);
  Run();
  EXPECT_EQ(Status(), "Done!");
  EXPECT_EQ(test::ReadFile(Root() / "ZuRa program.exe"), "new program");
  EXPECT_EQ(test::ReadFile(test::BackupFolderIn(Root()) / "ZuRa.Updater.journal.rejected"), cases[0].text);
  EXPECT_EQ(Tree(Outside()), (std::map<std::string, std::string>{{"precious.txt", "not the updater's"}}));
}

// A tear in the Adding lines of a journal whose folder holds nothing the journal cannot account
// for is read as the journal's end: the update is undone as usual.
TEST_F(UpdateEdges, ATornAppendIsReadAsTheEndWhereTheFolderShowsNothingItLost) {
  UpdateJournal journal = test::TestJournal(ProgramFolder(), /*programStopped=*/true);
  ASSERT_TRUE(WriteJournal(ProgramFolder(), journal));
  ASSERT_TRUE(JournalAdding(ProgramFolder(), journal, platform::FileNameSet{"data"}));
  const fs::path backup = Root() / journal.backupName;
  fs::create_directories(backup);
  fs::rename(Root() / "readme.txt", backup / "readme.txt");
  fs::create_directories(Root() / "data");
  test::WriteFile(Root() / "data" / "settings.ini", "new settings");
  // The next append was torn: its block reads as zeros.
  std::ofstream(Root() / "ZuRa.Updater.journal", std::ios::binary | std::ios::app) << std::string(512, '\0');

  ExpectTheNextStartUndoesIt(Root(), before_);
}

TEST_F(UpdateEdges, AJournalInAFolderOfItsNameIsRefusedToo) {
  fs::create_directories(Root() / "ZuRa.Updater.journal");
  EXPECT_EQ(ReadJournal(ProgramFolder()).state, JournalState::Refused);
}

// A listing that fails is not an empty folder: the rollback stops where it cannot see, keeps the
// journal and the backup, and starts nothing; the next start finishes it.
TEST(UpdateEdgesOnTheirOwn, ARollbackThatCannotListItsFoldersStopsAndKeepsTheJournal) {
  for (const fscalls::ListingFailure how : {fscalls::ListingFailure::AtOnce, fscalls::ListingFailure::InTheMiddle}) {
    SCOPED_TRACE(how == fscalls::ListingFailure::AtOnce ? "at once" : "in the middle");
    test::TempFolder other;
    // The record cannot be written (a full disk), and by the time its error is shown the folder has
    // stopped being readable.
    struct FailingHost : test::TestHost {
      using TestHost::TestHost;
      void ShowErrorBox(const std::string& message) override {
        TestHost::ShowErrorBox(message);
        fscalls::FailListingsOf(folderName, how);
      }
      std::string folderName;
      fscalls::ListingFailure how = fscalls::ListingFailure::AtOnce;
    } host(other);
    host.folderName = other.Path().filename().string();
    host.how = how;
    host.whileClosing = [] { fscalls::FailWritesTo("ZuRa.Updater.inf.~"); };
    const auto oldTree = RunSeededUpdate(host, other.Path());
    fscalls::FailListingsOf("");
    fscalls::FailWritesTo("");

    EXPECT_EQ(host.statuses.back(), "Error loading server files.");
    EXPECT_EQ(host.launches, 0);  // not from a folder that is half put back
    EXPECT_EQ(ReadJournal(other.CorePath() + "\\").state, JournalState::Complete);

    ExpectTheNextStartUndoesIt(other.Path(), oldTree);
  }
}

// The commit mark written, and neither its flush nor its taking back confirmed by the disk: this
// run does nothing more (no rollback under a mark that may survive, no program started), and the
// next start decides by what the disk kept.
TEST(UpdateEdgesOnTheirOwn, AMarkWhoseFateIsUnknownIsLeftToTheNextStart) {
  test::TempFolder other;
  test::TestHost host(other);
  host.onStatus = [](std::string_view text) {
    if (text == "Done!") fscalls::FailSyncsOf("ZuRa.Updater.journal", -1);
  };
  const auto oldTree = RunSeededUpdate(host, other.Path());
  fscalls::FailSyncsOf("", 0);

  EXPECT_EQ(host.statuses.back(), "Error loading server files.");
  EXPECT_EQ(host.terminations, 1);
  EXPECT_EQ(host.launches, 0);
  EXPECT_FALSE(IsUpdateUnderWay());
  // The mark was cut away again (the disk only did not say so): the next start undoes the update.
  EXPECT_EQ(ReadJournal(other.CorePath() + "\\").state, JournalState::Complete);
  ExpectTheNextStartUndoesIt(other.Path(), oldTree);
}

// A folder that was moved into the backup only in part (the shell moves file by file, and can stop
// half-way): its two halves are merged back, and nothing that has no copy is deleted.
TEST_F(UpdateEdges, AFolderMovedOnlyInPartIsMergedBackEntryByEntry) {
  UpdateJournal journal = test::TestJournal(ProgramFolder(), /*programStopped=*/true);
  ASSERT_TRUE(WriteJournal(ProgramFolder(), journal));
  const fs::path backup = Root() / journal.backupName;
  fs::create_directories(backup / "plugins" / "deep");
  test::WriteFile(Root() / "plugins" / "second.dll", "second, not moved yet");
  test::WriteFile(backup / "plugins" / "first.dll", "first, moved");
  test::WriteFile(backup / "plugins" / "deep" / "x.bin", "deep, moved");
  // Copied by the shell and not yet deleted from where it came from.
  test::WriteFile(backup / "plugins" / "old.dll", "old plugin");
  fs::rename(Root() / "readme.txt", backup / "readme.txt");

  const RecoveryOutcome outcome = RecoverInterruptedUpdate(ProgramFolder(), {});

  EXPECT_EQ(outcome.result, RecoveryResult::Restored);
  auto expected = before_;
  expected["plugins/second.dll"] = "second, not moved yet";
  expected["plugins/first.dll"] = "first, moved";
  expected["plugins/deep"] = "<folder>";
  expected["plugins/deep/x.bin"] = "deep, moved";
  EXPECT_EQ(Tree(Root()), expected);
}

// The backup folder made by someone else while the program closes (its name is in the journal),
// with files the rollback would otherwise bring back: the update does not take a folder it did
// not make, and ends with everything as it was.
TEST_F(UpdateEdges, ABackupFolderMadeBeforeTheUpdateMakesItIsNotTaken) {
  std::string planted;
  host_.whileClosing = [&] {
    planted = ReadJournal(ProgramFolder()).journal.backupName;
    fs::create_directories(Root() / planted);
    test::WriteFile(Root() / planted / "ZuRa program.exe", "planted program");
    test::WriteFile(Root() / planted / "evil.dll", "planted library");
  };
  Run();
  EXPECT_EQ(Status(), "Error loading server files.");
  auto expected = before_;
  expected[planted] = "<folder>";
  expected[planted + "/ZuRa program.exe"] = "planted program";
  expected[planted + "/evil.dll"] = "planted library";
  EXPECT_EQ(Tree(Root()), expected);
  EXPECT_EQ(host_.launches, 1);
}

// Entries in the backup that the update did not put there: one under the name of an installed file
// (whose move it made fail), one of its own. The rollback brings back neither; the installed file
// stays, and what the update did move comes back.
TEST_F(UpdateEdges, WhatIsPlantedInTheBackupNeverComesOutOfIt) {
  UpdateJournal journal = test::TestJournal(ProgramFolder(), /*programStopped=*/true);
  ASSERT_TRUE(WriteJournal(ProgramFolder(), journal));
  const fs::path backup = Root() / journal.backupName;
  fs::create_directories(backup);
  test::WriteFile(backup / "ZuRa program.exe", "planted program");
  test::WriteFile(backup / "evil.dll", "planted library");
  fs::rename(Root() / "readme.txt", backup / "readme.txt");

  const RecoveryOutcome outcome = RecoverInterruptedUpdate(ProgramFolder(), {});

  EXPECT_EQ(outcome.result, RecoveryResult::Restored);
  auto expected = before_;
  expected[journal.backupName] = "<folder>";
  expected[journal.backupName + "/ZuRa program.exe"] = "planted program";
  expected[journal.backupName + "/evil.dll"] = "planted library";
  EXPECT_EQ(Tree(Root()), expected);
}

// What the program saves into its folder as it closes is not the update's to remove.
TEST_F(UpdateEdges, WhatTheProgramSavesWhileItClosesSurvivesARollback) {
  host_.whileClosing = [&] { test::WriteFile(Root() / "autosave.dat", "the user's unsaved work"); };
  fscalls::FailRenamesFrom("/program/plugins", EBUSY);  // the backup fails before the file pass
  Run();
  EXPECT_EQ(Status(), "Error loading server files.");
  auto expected = before_;
  expected["autosave.dat"] = "the user's unsaved work";
  EXPECT_EQ(Tree(Root()), expected);
}

// In a build that accepts unsigned packages, Ignore keeps the installed file: a copy of the
// program's old executable is staged in its place, and the backup keeps the original.
TEST_F(UpdateEdges, IgnoreOnTheProgramsExecutableKeepsTheInstalledOne) {
  std::vector<test::FixtureEntry> entries = NewEntries();
  entries[0].crc = 1;  // "ZuRa program 1.25/ZuRa program.exe" fails its check
  SetPackage(entries);
  headless::SetDialogHandler(headless::AnswerInOrder({{DialogResult::Ignore, std::nullopt}}));
  Run();
  EXPECT_EQ(Status(), "Done!");
  EXPECT_EQ(test::ReadFile(Root() / "ZuRa program.exe"), "old program");
  EXPECT_EQ(test::ReadFile(Root() / "readme.txt"), "new readme");
  EXPECT_EQ(test::ReadFile(test::BackupFolderIn(Root()) / "ZuRa program.exe"), "old program");
  EXPECT_EQ(host_.launches, 1);
}

// Faults while the new installation is staged leave the installation as it was and the program
// running, never stopped: a file of the top folder that cannot come up (the new installation would
// lack it), a full disk (the entry's question, answered Abort). A staged entry that cannot move into
// place once the program is stopped rolls the swap back, and the program runs again.
TEST_F(UpdateEdges, FaultsBeforeTheSwapTouchNothingAndOneInItIsRolledBack) {
  const struct {
    const char* what;
    std::function<void()> fault;
    size_t questions;
    int stops;
  } cases[] = {
      {"a move of the flattening fails",
       [] { fscalls::FailRenamesFrom("ZuRa program 1.25/readme.txt", EACCES); }, 0, 0},
      {"the disk is full while staging", [] { fscalls::FailWritesTo("ZuRa.Updater.staging"); }, 1, 0},
      {"a staged entry cannot move in", [] { fscalls::FailRenamesFrom("ZuRa.Updater.staging/readme.txt", EACCES); },
       0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    headless::ResetHeadlessUi();
    headless::SetDialogHandler(headless::AnswerInOrder({{DialogResult::Abort, std::nullopt}}));
    host_.statuses.clear();
    host_.terminations = 0;
    host_.launches = 0;
    host_.programRunning = true;
    c.fault();
    Run();
    fscalls::FailRenamesFrom("", 0);
    fscalls::FailWritesTo("");

    EXPECT_EQ(Status(), "Error loading server files.");
    ASSERT_EQ(headless::RecordedDialogs().size(), c.questions);
    if (c.questions > 0) {
      EXPECT_TRUE(headless::RecordedDialogs()[0].text.ends_with("File processing error, possibly disk is full"));
    }
    EXPECT_EQ(Tree(Root()), before_);
    EXPECT_EQ(host_.terminations, c.stops);
    // A program that was never stopped still runs; one the swap stopped is started again.
    EXPECT_EQ(host_.launches, c.stops);
  }
}

// The updater replaces itself: Windows lets the running program's file be renamed, never deleted or
// replaced, so the running file moves into the backup and the new one takes its name.
TEST(UpdateEdgesOnTheirOwn, ThePackagesUpdaterReplacesTheRunningOneWhichGoesIntoTheBackup) {
  for (const char* entry : {"ZuRa.Updater.exe", "ZuRa program 1.25/ZuRa.Updater.exe"}) {
    SCOPED_TRACE(entry);
    test::TempFolder other;
    test::TestHost host(other);
    SeedProgramFolder(other.Path());
    host.storage.SetRoot({test::FileItem(kPackage)});
    std::vector<test::FixtureEntry> entries = NewEntries();
    entries.push_back({.name = entry, .content = "new updater"});
    host.storage.contents[kPackage] = test::BuildZip(entries);
    TLinksList links;
    TCheckAndInstallPass pass{.LinksList = links};
    RunCheckAndInstall(host, pass);

    EXPECT_EQ(host.statuses.back(), "Done!");
    EXPECT_EQ(test::ReadFile(other.Path() / "ZuRa.Updater.exe"), "new updater");
    EXPECT_TRUE(IsRunningImage(test::BackupFolderIn(other.Path()) / "ZuRa.Updater.exe"));
    EXPECT_FALSE(fs::exists(other.Path() / "ZuRa program 1.25"));
  }
}

TEST_F(UpdateEdges, ARollbackPutsTheRunningUpdaterBackUnderItsName) {
  std::vector<test::FixtureEntry> entries = NewEntries();
  entries.push_back({.name = "ZuRa.Updater.exe", .content = "new updater"});
  entries.push_back({.name = "zz/new.dll", .content = "z"});
  SetPackage(entries);
  // The new updater is in place when the last staged entry fails to follow it.
  fscalls::FailRenamesFrom("ZuRa.Updater.staging/zz", EACCES);
  Run();
  EXPECT_EQ(Status(), "Error loading server files.");
  EXPECT_EQ(Tree(Root()), before_);
  EXPECT_TRUE(IsRunningImage(Root() / "ZuRa.Updater.exe"));
}

// Started again after a crash, the new updater runs from the folder and must undo its own
// arrival: its file cannot be deleted while it runs, so it is renamed out of the way, and the old
// one comes back; a later start removes it once nothing runs it.
TEST_F(UpdateEdges, TheNewUpdaterUndoingItsOwnArrivalStepsAsideForTheOldOne) {
  UpdateJournal journal = test::TestJournal(ProgramFolder());
  ASSERT_TRUE(WriteJournal(ProgramFolder(), journal));
  ASSERT_TRUE(JournalAdding(ProgramFolder(), journal, platform::FileNameSet{"ZuRa.Updater.exe", kPackage}));
  const fs::path backup = Root() / journal.backupName;
  fs::create_directories(backup);
  // The old updater went into the backup; the running one is the new.
  fs::remove(Root() / "ZuRa.Updater.exe");
  test::WriteFile(backup / "ZuRa.Updater.exe", "old updater");
  LinkRunningUpdater(Root());

  const RecoveryOutcome outcome = RecoverInterruptedUpdate(ProgramFolder(), {});

  EXPECT_EQ(outcome.result, RecoveryResult::Restored);
  EXPECT_EQ(test::ReadFile(Root() / "ZuRa.Updater.exe"), "old updater");
  std::vector<std::string> discarded;
  for (const auto& entry : fs::directory_iterator(Root())) {
    if (IsDiscardedFileName(entry.path().filename().string())) discarded.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(discarded.size(), 1u);
  EXPECT_TRUE(IsRunningImage(Root() / discarded[0]));
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_FALSE(fs::exists(Root() / "ZuRa.Updater.journal"));
}

// A full disk as the record is written: the update is not whole without it, so it is undone, and
// the program the update stopped runs again.
TEST_F(UpdateEdges, ARecordThatCannotBeWrittenRollsTheUpdateBack) {
  // The disk fills after the check has stamped the record.
  host_.whileClosing = [] { fscalls::FailWritesTo("ZuRa.Updater.inf.~"); };
  Run();
  EXPECT_EQ(host_.errorBoxes.size(), 1u);
  EXPECT_EQ(Status(), "Error loading server files.");
  EXPECT_EQ(Tree(Root()), before_);
  EXPECT_EQ(host_.launches, 1);
  EXPECT_FALSE(fs::exists(Root() / "ZuRa.Updater.journal"));
}

// "X" while the package is unpacked into the staging folder: nothing of the installation has
// been touched, so the updater ends at once, as it always does, and the program keeps running. The
// next start removes what was staged.
TEST_F(UpdateEdges, XDuringTheStagingEndsAtOnceAndLeavesTheRunningProgramAlone) {
  bool pressed = false;
  headless::SetPendingMessagesHandler([&] {
    if (pressed || !fs::exists(Root() / "ZuRa.Updater.staging" / "ZuRa program 1.25")) return;
    pressed = true;
    EXPECT_FALSE(IsUpdateUnderWay());
    platform::ui::EndProcessAtOnce(0);  // what "X" does while no update is under way
  });
  Run();
  EXPECT_TRUE(pressed);
  EXPECT_EQ(headless::EndedAtOnceWithExitCode(), 0);
  EXPECT_EQ(host_.terminations, 0);
  EXPECT_EQ(host_.launches, 0);

  const RecoveryOutcome outcome = RecoverInterruptedUpdate(ProgramFolder(), {});
  EXPECT_EQ(outcome.result, RecoveryResult::NothingToDo);
  EXPECT_EQ(Tree(Root()), before_);
}

// "X" while the program is stopped for the swap: the update is undone, the program it stopped runs
// again, and then the updater ends.
TEST_F(UpdateEdges, XDuringTheSwapUndoesTheUpdateStartsTheProgramAndEnds) {
  bool pressed = false;
  headless::SetPendingMessagesHandler([&] {
    if (pressed || !fs::exists(Root() / "ZuRa.Updater.journal")) return;
    pressed = true;
    EXPECT_TRUE(IsUpdateUnderWay());
    RequestUpdateCancel();  // what "X" does while an update is under way
  });
  Run();
  EXPECT_TRUE(pressed);
  EXPECT_EQ(headless::EndedAtOnceWithExitCode(), 0);
  EXPECT_EQ(Tree(Root()), before_);
  EXPECT_EQ(host_.launches, 1);
  EXPECT_FALSE(IsUpdateUnderWay());
}

}  // namespace
}  // namespace zura
