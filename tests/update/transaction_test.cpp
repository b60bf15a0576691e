// What an update refuses to start, what it undoes, and who may run it: on real folders, with the
// counting layer making chosen renames fail and a child process as the second updater.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <thread>

#include "platform/fs.h"
#include "platform/headless/headless_ui.h"
#include "tests/update/fs_call_counter.h"
#include "tests/update/pass_test_host.h"
#include "tests/update/started_update.h"
#include "tests/zip/zip_builder.h"
#include "update/transaction/install_names.h"
#include "update/check_and_install.h"
#include "update/transaction/recovery.h"
#include "update/transaction/folder_names.h"
#include "update/transaction/rollback.h"
#include "update/transaction/update_journal.h"
#include "util/ini_file.h"

// Every question the rollback and the recovery put to the shell, with whether its path existed.
struct ShellCall {
  std::string what;
  // For a move, the source; the destination is not recorded.
  std::string path;
  // Read before the real call, since a successful delete or move takes the path away.
  bool existed;
};
// Global because the wrappers below are plain functions with no access to a fixture. It outlives a
// test, so SetUp empties it, and the recovery half of the shell test empties it again.
std::vector<ShellCall> shellCalls;

extern "C" {
// These names follow the linker's --wrap convention: calls to the wrapped symbol land in __wrap_,
// and __real_ reaches the original. The rest of each name is the mangled C++ signature under
// libstdc++, so a changed parameter or namespace in ShellDeleteFolder or ShellMoveFolder needs the
// same change here. extern "C" keeps the compiler from mangling the names a second time.
bool __real__ZN4zura17ShellDeleteFolderERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(const std::string&);
bool __real__ZN4zura15ShellMoveFolderERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_(const std::string&,
                                                                                                const std::string&);

bool __wrap__ZN4zura17ShellDeleteFolderERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(
    const std::string& path) {
  shellCalls.push_back({"delete", path, zura::platform::ReadAttributes(path).has_value()});
  // The real function still runs, so the folders change as they would without the recording.
  return __real__ZN4zura17ShellDeleteFolderERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(path);
}

bool __wrap__ZN4zura15ShellMoveFolderERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_(
    const std::string& source, const std::string& destination) {
  shellCalls.push_back({"move", source, zura::platform::ReadAttributes(source).has_value()});
  return __real__ZN4zura15ShellMoveFolderERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_(source,
                                                                                                    destination);
}
}

namespace zura {
namespace {

namespace fs = test::fs;
namespace fscalls = test::fscalls;
namespace headless = platform::headless;
using platform::ui::DialogResult;

// The version in the name is the one the update records: "1.25" here becomes "1,25" in the record.
constexpr const char* kPackage = "ZuRa program 1.25.zip";

void SeedProgramFolder(const fs::path& root) {
  test::WriteFile(root / "ZuRa program.exe", "old program");
  test::WriteFile(root / "ZuRa.Updater.exe", "updater");
  // Older than the package's 1,25, so the pass has something to install.
  test::WriteFile(root / "ZuRa.Updater.inf", "[Program]\r\nInstalled Version=1,20\r\n");
  test::WriteFile(root / "links.txt", "user line\r\n");
  test::WriteFile(root / "unins000.dat", "old uninstall data");
  test::WriteFile(root / "settings.cfg", "old settings");
  fs::create_directories(root / "plugins");
  test::WriteFile(root / "plugins" / "old.dll", "old plugin");
  // Listed by both listings: a folder with a further attribute bit.
  fs::create_directories(root / "tools");
  test::WriteFile(root / "tools" / "tool.exe", "old tool");
  // With two bits set, a comparison for equality with the directory attribute alone would miss
  // this folder; the bit has to be tested.
  platform::WriteAttributes(test::ToCorePath(root / "tools"),
                            platform::kAttributeDirectory | platform::kAttributeReadOnly);
}

// Starts each test from a seeded folder at version 1,20, with the program running and a package
// for 1,25 in the storage. A test may change the package or inject a fault, calls Run, and then
// compares the folder and what host_ recorded.
class Transaction : public ::testing::Test {
 protected:
  void SetUp() override {
    SeedProgramFolder(Root());
    host_.storage.SetRoot({test::FileItem(kPackage)});
    // Stored under the same name that SetRoot lists. The package touches several kinds of entry: a
    // replaced program, a folder whose old file it lacks, the folder with the extra attribute, and
    // a file the backup keeps in place.
    host_.storage.contents[kPackage] = test::BuildZip({
        {.name = "ZuRa program.exe", .content = "new program"},
        {.name = "plugins/new.dll", .content = "new plugin"},
        {.name = "tools/tool.exe", .content = "new tool"},
        {.name = "unins000.dat", .content = "new uninstall data"},
    });
    host_.programRunning = true;
    shellCalls.clear();
  }
  // Lifts the injected rename failure, which is kept outside the fixture and would otherwise reach
  // the next test.
  void TearDown() override { fscalls::FailRenamesFrom("", 0); }

  fs::path Root() const { return folder_.Path(); }
  std::string ProgramFolder() const { return folder_.CorePath() + "\\"; }
  // Runs one whole pass. The pass object is local, so tests judge the outcome by host_ and by the
  // files on disk.
  void Run() {
    links_.Lines = {"user line"};
    TCheckAndInstallPass pass{.ProgramWasRunning = true, .LinksList = links_};
    RunCheckAndInstall(host_, pass);
  }
  std::string InstalledVersion() const {
    return IniFile(host_.RecordPath()).ReadString("Program", "Installed Version", "");
  }

  test::TempFolder folder_;
  // Built from folder_, so it has to be declared after it: members are initialised in order of
  // declaration.
  test::TestHost host_{folder_};
  TLinksList links_;
};

// The names the backup folder would get in the next few seconds.
std::vector<std::string> ComingBackupFolders(const std::string& programFolder) {
  std::vector<std::string> names;
  const std::time_t now = std::time(nullptr);
  // The pass takes its backup name from the clock a little later than this runs. Five names, for
  // now up to now + 4 seconds, cover that delay; a pass that got there later would find its name
  // free.
  for (int second = 0; second < 5; ++second) {
    const std::time_t moment = now + second;
    // localtime returns a pointer to shared storage, so the value is copied out before the next
    // round overwrites it.
    const std::tm local = *std::localtime(&moment);
    // tm counts years from 1900 and months from 0: tm_year 126 and tm_mon 0 become 2026 and 1.
    const platform::LocalDateTime time{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                       local.tm_hour,        local.tm_min,     local.tm_sec};
    // The trailing backslash goes because one of the cases below creates a plain file under this
    // name.
    names.push_back(std::string(platform::WithoutTrailingBackslashes(BackupFolderPath(programFolder, "1,25", time))));
  }
  return names;
}

TEST(RefusedUpdate, WhatCannotBeUndoneIsNotStarted) {
  const struct {
    const char* what;
    // Puts the obstacle into the seeded folder before the pass runs.
    std::function<void(const fs::path& root, const std::string& programFolder)> block;
  } cases[] = {
      {"files planted under the names of the coming backup folders",
       [](const fs::path&, const std::string& programFolder) {
         for (const std::string& name : ComingBackupFolders(programFolder))
           test::WriteFile(test::FromCorePath(name), "x");
       }},
      {"an older backup of the same name",
       [](const fs::path&, const std::string& programFolder) {
         for (const std::string& name : ComingBackupFolders(programFolder)) {
           fs::create_directories(test::FromCorePath(name));
           test::WriteFile(test::FromCorePath(name) / "kept.txt", "older");
         }
       }},
      {"no journal can be written",
       [](const fs::path& root, const std::string&) { fs::create_directories(root / "ZuRa.Updater.journal"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder folder;
    test::TestHost host(folder);
    SeedProgramFolder(folder.Path());
    c.block(folder.Path(), folder.CorePath() + "\\");
    // Taken after the obstacle is in place, so the planted files must survive too. The record is
    // left out of the comparison.
    const auto before = test::FolderContentsWithoutRecord(folder.Path());
    host.storage.SetRoot({test::FileItem(kPackage)});
    // A sound package with one entry, so the refusal comes from the obstacle and not from the
    // archive.
    host.storage.contents[kPackage] = test::BuildZip({{.name = "ZuRa program.exe", .content = "new program"}});
    host.programRunning = true;
    TLinksList links;
    TCheckAndInstallPass pass{.ProgramWasRunning = true, .LinksList = links};

    RunCheckAndInstall(host, pass);

    EXPECT_EQ(test::FolderContentsWithoutRecord(folder.Path()), before);
    EXPECT_EQ(host.terminations, 0);  // not even the program was stopped
    EXPECT_EQ(host.launches, 0);      // it still runs
    EXPECT_EQ(host.statuses.back(), "Error loading server files.");
    // A refused update does not end the updater's cycle; the timer is left running for a later
    // pass.
    EXPECT_TRUE(host.CycleTimer().Enabled());
  }
}

TEST_F(Transaction, AProgramThatCannotBeClosedKeepsRunningAndNothingMoves) {
  host_.programSurvivesStop = true;
  const auto before = test::FolderContentsWithoutRecord(Root());
  Run();
  // Anything prepared before the attempt to stop the program must be gone again as well.
  EXPECT_EQ(test::FolderContentsWithoutRecord(Root()), before);
  EXPECT_EQ(host_.messages,
            std::vector<std::string>{"ZuRa program could not be closed.\r\nThe update will be tried again next time."});
  // The program never ended, so a launch here would start a second copy.
  EXPECT_EQ(host_.launches, 0);
  EXPECT_EQ(host_.statuses.back(), "Error loading server files.");
  EXPECT_TRUE(host_.CycleTimer().Enabled());
}

TEST_F(Transaction, AnEntryThatCannotBeMovedIntoTheBackupMovesEverythingBack) {
  const auto before = test::FolderContentsWithoutRecord(Root());
  // The package has no settings.cfg, so the rename that fails is the installed file's move into
  // the backup. By then the program has been stopped, which is why one termination and one launch
  // are expected below.
  fscalls::FailRenamesFrom("/settings.cfg", EBUSY);  // in use
  Run();
  EXPECT_EQ(test::FolderContentsWithoutRecord(Root()), before);  // no backup folder, no journal
  EXPECT_EQ(InstalledVersion(), "1,20");
  EXPECT_EQ(host_.statuses.back(), "Error loading server files.");
  EXPECT_EQ(host_.terminations, 1);
  EXPECT_EQ(host_.launches, 1);  // the update stopped it; it comes back
}

TEST_F(Transaction, AKeptFileThatThePackageReplacedComesBackOnARollback) {
  // broken.dll declares a CRC of 1, which its content "b" does not have, so its check fails and
  // the dialog below answers Abort. The folder must then equal the snapshot, with the old
  // unins000.dat in it.
  host_.storage.contents[kPackage] = test::BuildZip({
      {.name = "unins000.dat", .content = "new uninstall data"},
      {.name = "broken.dll", .content = "b", .crc = 1},
  });
  headless::SetDialogHandler(headless::AnswerInOrder({{DialogResult::Abort, std::nullopt}}));
  const auto before = test::FolderContentsWithoutRecord(Root());
  Run();
  EXPECT_EQ(test::FolderContentsWithoutRecord(Root()), before);
  EXPECT_EQ(host_.statuses.back(), "Error loading server files.");
}

TEST_F(Transaction, AnUpdateKeepsTheOldCopyOfAReplacedKeptFileInTheBackup) {
  Run();
  EXPECT_EQ(host_.statuses.back(), "Done!");
  EXPECT_EQ(test::ReadFile(Root() / "unins000.dat"), "new uninstall data");
  const platform::FileNameSet names = NamesInFolder(ProgramFolder()).value();
  // The backup's name holds the time of the update, so it is looked up by its pattern.
  const auto backup =
      std::find_if(names.begin(), names.end(), [](const std::string& name) { return IsBackupFolderName(name); });
  // Has to stop the test: the next line dereferences the iterator.
  ASSERT_NE(backup, names.end());
  EXPECT_EQ(test::ReadFile(Root() / *backup / "unins000.dat"), "old uninstall data");
  EXPECT_FALSE(fs::exists(Root() / "ZuRa.Updater.journal"));
  EXPECT_EQ(InstalledVersion(), "1,25");
}

TEST_F(Transaction, TheRollbackAndTheRecoveryAskTheShellOnlyAboutEntriesThatExistOnceEach) {
  headless::SetDialogHandler(headless::AnswerInOrder({{DialogResult::Abort, std::nullopt}}));
  // The entry with the wrong CRC comes last, behind entries that bring folders, so there are
  // folders to clear away when the answer is Abort.
  host_.storage.contents[kPackage] = test::BuildZip({
      {.name = "plugins/new.dll", .content = "new plugin"},
      {.name = "tools/tool.exe", .content = "new tool"},
      {.name = "data/", .externalAttributes = 0x10},
      {.name = "broken.dll", .content = "b", .crc = 1},
  });
  const auto before = test::FolderContentsWithoutRecord(Root());
  Run();
  EXPECT_EQ(test::FolderContentsWithoutRecord(Root()), before);
  // The pair of action and path must be new each time, so a move and a later delete of the same
  // path are both allowed, while a repeated delete is not. seen starts empty for every list
  // checked.
  const auto check = [](const std::vector<ShellCall>& calls) {
    std::set<std::pair<std::string, std::string>> seen;
    for (const ShellCall& call : calls) {
      EXPECT_TRUE(call.existed) << call.what << " of a missing " << call.path;
      EXPECT_TRUE(seen.insert({call.what, call.path}).second) << call.what << " twice: " << call.path;
    }
  };
  std::vector<ShellCall> rollbackCalls;
  bool inRollback = false;
  for (const ShellCall& call : shellCalls) {
    // From the first delete on, the calls are the rollback's: the backup only moves.
    if (call.what == "delete") inRollback = true;
    if (inRollback) rollbackCalls.push_back(call);
  }
  // Without this an empty list would pass the check unnoticed.
  EXPECT_FALSE(rollbackCalls.empty());
  check(rollbackCalls);

  // The recovery of an update cut off with new folders in place and old ones in the backup.
  shellCalls.clear();
  SCOPED_TRACE("recovery");
  // Built while the folder is still whole, so its present names include tools and plugins, which
  // are moved away below.
  UpdateJournal cutOff = test::TestJournal(ProgramFolder());
  ASSERT_TRUE(WriteJournal(ProgramFolder(), cutOff));
  // Recorded before the entries appear, as in a real update. The names give three cases: tools is
  // both present and added, so the new one goes and the old one returns; data is added only and
  // just goes; plugins is present only and just returns.
  ASSERT_TRUE(JournalAdding(ProgramFolder(), cutOff, platform::FileNameSet{"tools", "data"}));
  fs::create_directories(Root() / cutOff.backupName);
  fs::rename(Root() / "tools", Root() / cutOff.backupName / "tools");
  fs::rename(Root() / "plugins", Root() / cutOff.backupName / "plugins");
  // Left empty, while the old tools holds tool.exe, so the final comparison can tell which of the
  // two is in place.
  fs::create_directories(Root() / "tools");
  platform::WriteAttributes(test::ToCorePath(Root() / "tools"),
                            platform::kAttributeDirectory | platform::kAttributeReadOnly);
  fs::create_directories(Root() / "data");
  const RecoveryOutcome outcome = RecoverInterruptedUpdate(ProgramFolder(), {});
  EXPECT_EQ(outcome.result, RecoveryResult::Restored);
  EXPECT_EQ(test::FolderContentsWithoutRecord(Root()), before);
  check(shellCalls);
  // The new tools and data go through the shell; the old folders come back by a rename each, and
  // the emptied backup is removed as an empty folder.
  EXPECT_EQ(shellCalls.size(), 2u);
}

TEST(UpdaterLock, IsTheFoldersAloneAndComesFreeWhenItsHolderDies) {
  test::TempFolder folder;
  const std::string programFolder = folder.CorePath() + "\\";
  // Carries one byte from the child, so the parent does not try the lock before the child has
  // tried it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    // Stays in scope through the pause, so the child holds the lock until it is killed.
    const auto lock = TakeUpdaterLock(programFolder);
    const char byte = lock ? '1' : '0';
    [[maybe_unused]] const ssize_t written = ::write(ready[1], &byte, 1);
    ::pause();  // until killed: the system releases the lock
    ::_exit(0);
  }
  char byte = 0;
  // Blocks until the child has reported; '1' means it got the lock.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, '1');
  EXPECT_FALSE(TakeUpdaterLock(programFolder).has_value());
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // The killed child ran no destructors, and waitpid has already reaped it, so the lock can have
  // come free only through the system closing the child's files.
  const auto lock = TakeUpdaterLock(programFolder);
  EXPECT_TRUE(lock.has_value());
  // Refused within one process too, while the first lock is in scope. A POSIX fcntl record lock
  // would not do that, as it never conflicts with its own process.
  EXPECT_FALSE(TakeUpdaterLock(programFolder).has_value());
}

// Two updaters on one folder at once: the first one is in its backup (at the older-backup
// question) when the second starts. The second touches nothing and ends; the first finishes.
TEST(TwoUpdaters, OneUpdatesTheOtherTouchesNothing) {
  test::TempFolder folder;
  // Kept apart from the program folder so that the signal files do not show up in the compared
  // contents.
  test::TempFolder signals;
  SeedProgramFolder(folder.Path());
  // Gives the first updater an older backup to ask about; the dialog handler below holds it at
  // that question.
  fs::create_directories(folder.Path() / "Backup.[v.1,10].01.01.26 10.00.00");
  test::WriteFile(folder.Path() / "Backup.[v.1,10].01.01.26 10.00.00" / "old.txt", "older");
  const std::string package = test::BuildZip({{.name = "ZuRa program.exe", .content = "new program"}});
  const fs::path firstWaits = signals.Path() / "first-waits";
  const fs::path secondDone = signals.Path() / "second-done";

  const pid_t first = ::fork();
  // The child leaves through _exit, so the destructors of its copies of folder and signals do not
  // run and the remaining tests are not run a second time.
  if (first == 0) {
    test::TestHost host(folder);
    host.storage.SetRoot({test::FileItem(kPackage)});
    host.storage.contents[kPackage] = package;
    // Announces that the question is open, then holds the update there until the second updater
    // has ended or 20 seconds have passed.
    headless::SetDialogHandler([&](const headless::RecordedDialog&) {
      test::WriteFile(firstWaits, "");
      test::WaitFor([&] { return fs::exists(secondDone); }, std::chrono::seconds(20));
      return headless::DialogAnswer{DialogResult::No, std::nullopt};
    });
    const std::string programFolder = host.UpdaterFolder();
    // Taken before the recovery and held through the pass, so both happen under the lock.
    const auto lock = TakeUpdaterLock(programFolder);
    // Exit codes tell the parent where the child failed: 101 for a refused lock, 102 for a pass
    // that did not end in "Done!".
    if (!lock) ::_exit(101);
    RecoverInterruptedUpdate(programFolder, {});
    TLinksList links;
    TCheckAndInstallPass pass{.LinksList = links};
    RunCheckAndInstall(host, pass);
    ::_exit(host.statuses.back() == "Done!" ? 0 : 102);
  }
  ASSERT_TRUE(test::WaitFor([&] { return fs::exists(firstWaits); }, std::chrono::seconds(20)));
  // The first updater is standing still at its question, so a difference found later can be blamed
  // on the second.
  const auto during = test::FolderContentsWithoutRecord(folder.Path());

  const pid_t second = ::fork();
  if (second == 0) {
    test::TestHost host(folder);
    // Starts after the host is built, so that the host's own file calls are not counted.
    fscalls::StartCounting();
    const auto lock = TakeUpdaterLock(host.UpdaterFolder());
    // Exit code: how many file calls it made (the one open of the lock file), or 100 if it got in.
    ::_exit(lock ? 100 : static_cast<int>(fscalls::StopCounting()));
  }
  int secondStatus = 0;
  ::waitpid(second, &secondStatus, 0);
  // Must come before secondDone is written, because that signal lets the first updater go on
  // changing the folder.
  EXPECT_EQ(test::FolderContentsWithoutRecord(folder.Path()), during);
  test::WriteFile(secondDone, "");
  int firstStatus = 0;
  ::waitpid(first, &firstStatus, 0);

  // An exit status means something only after a normal exit; a child ended by a signal fails here.
  ASSERT_TRUE(WIFEXITED(secondStatus));
  EXPECT_EQ(WEXITSTATUS(secondStatus), 1);  // it only tried the lock
  ASSERT_TRUE(WIFEXITED(firstStatus));
  EXPECT_EQ(WEXITSTATUS(firstStatus), 0);
  EXPECT_EQ(test::ReadFile(folder.Path() / "ZuRa program.exe"), "new program");
  EXPECT_FALSE(fs::exists(folder.Path() / "ZuRa.Updater.journal"));
}

}  // namespace
}  // namespace zura
