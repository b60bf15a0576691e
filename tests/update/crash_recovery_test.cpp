// An update ended abruptly after every single change it makes to the file system (fork, then
// _exit right after the Kth call: no unwinding, no rollback), then started again: the recovery
// leaves the folder fully old (or, past the commit point, fully new) and the next run updates it.
// The same for crashes in the middle of a rollback and of a recovery. Each family prints its
// table of crash points.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/fs.h"
#include "platform/headless/headless_ui.h"
#include "tests/update/fs_call_counter.h"
#include "tests/update/pass_test_host.h"
#include "tests/update/started_update.h"
#include "tests/zip/zip_builder.h"
#include "update/check_and_install.h"
#include "update/transaction/folder_names.h"
#include "update/transaction/recovery.h"
#include "update/transaction/update_journal.h"
#include "util/ini_file.h"

namespace zura {
namespace {

namespace fs = test::fs;
namespace fscalls = test::fscalls;
namespace headless = platform::headless;

constexpr const char* kPackage = "ZuRa program 1.25.zip";
constexpr std::uint32_t kComparedAttributes = platform::kAttributeReadOnly | platform::kAttributeHidden |
                                              platform::kAttributeSystem | platform::kAttributeDirectory;

struct EntryState {
  std::string content;
  std::uint32_t attributes = 0;
  bool operator==(const EntryState&) const = default;
};
using Snapshot = std::map<std::string, EntryState>;

// The running test program stands in for the running updater, whose file Windows lets the update
// rename but never delete or replace; the platform layer keeps that rule natively for it.
bool IsRunningImage(const fs::path& path) {
  struct stat file {};
  struct stat image {};
  return ::stat(path.c_str(), &file) == 0 && ::stat("/proc/self/exe", &image) == 0 && file.st_dev == image.st_dev &&
         file.st_ino == image.st_ino;
}

// Everything below the program folder: content and attributes. The record counts by the version it
// names (its time stamps change at every check); the lock file of a crashed run is no content.
Snapshot Take(const fs::path& root, bool withBackups) {
  Snapshot snapshot;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), root).generic_string();
    if (name == "ZuRa.Updater.lock") continue;
    if (!withBackups && it.depth() == 0 && name.starts_with("Backup.[v.")) {
      it.disable_recursion_pending();
      continue;
    }
    EntryState state;
    state.attributes = platform::ReadAttributes(test::ToCorePath(it->path())).value_or(0) & kComparedAttributes;
    if (it->is_directory()) {
      state.content = "<folder>";
    } else if (IsRunningImage(it->path())) {
      state.content = "<the running updater>";
    } else if (name == "ZuRa.Updater.inf") {
      state.content = "version " + IniFile(test::ToCorePath(it->path())).ReadString("Program", "Installed Version", "");
    } else {
      state.content = test::ReadFile(it->path());
    }
    snapshot[name] = state;
  }
  return snapshot;
}

// Version 1,20 with what makes a folder hard to put back: nested folders, a read-only file, a
// hidden file, a name beyond ASCII, the user's links.txt, the uninstaller's files and the running
// updater.
void SeedOldInstallation(const fs::path& root) {
  test::WriteFile(root / "ZuRa program.exe", "old program");
  fs::create_hard_link(fs::read_symlink("/proc/self/exe"), root / "ZuRa.Updater.exe");
  test::WriteFile(root / "ZuRa.Updater.inf", "[Program]\r\nInstalled Version=1,20\r\n");
  test::WriteFile(root / "links.txt", "user line 1\r\nuser line 2\r\n");
  test::WriteFile(root / "unins000.exe", "uninstaller");
  test::WriteFile(root / "unins000.dat", "old uninstall data");
  fs::create_directories(root / "plugins" / "deep");
  test::WriteFile(root / "plugins" / "old.dll", "old plugin");
  test::WriteFile(root / "plugins" / "deep" / "x.bin", "old x");
  test::WriteFile(root / "settings.cfg", "old settings");
  platform::WriteAttributes(test::ToCorePath(root / "settings.cfg"), platform::kAttributeReadOnly);
  test::WriteFile(root / "cache.dat", "old cache");
  platform::WriteAttributes(test::ToCorePath(root / "cache.dat"), platform::kAttributeHidden);
  test::WriteFile(root / fs::u8path("Ünïcödé.txt"), "old unicode");
}

std::vector<test::FixtureEntry> NewEntries() {
  return {
      {.name = "ZuRa program 1.25/ZuRa program.exe", .content = "new program"},
      {.name = "ZuRa program 1.25/plugins/new.dll", .content = "new plugin"},
      {.name = "ZuRa program 1.25/plugins/deep/x.bin", .content = "new x", .method = 0},
      {.name = "ZuRa program 1.25/settings.cfg", .content = "new settings", .externalAttributes = 0x21},
      {.name = "ZuRa program 1.25/cache.dat", .content = "new cache", .externalAttributes = 0x22},
      {.name = "ZuRa program 1.25/\xc3\x9cn\xc3\xaf"
               "c\xc3\xb6"
               "d\xc3\xa9.txt",
       .content = "new unicode",
       .extraFlags = 0x0800},
      {.name = "ZuRa program 1.25/links.txt", .content = "links of the package"},
      // The updater replaces itself: the running one moves into the backup.
      {.name = "ZuRa program 1.25/ZuRa.Updater.exe", .content = "new updater"},
      {.name = "unins000.dat", .content = "new uninstall data"},
      {.name = "data/", .content = "", .externalAttributes = 0x10},
  };
}

std::string GoodPackage() { return test::BuildZip(NewEntries()); }

// From the updater's start to the end of its pass, as the product's entry and cycle run it: the
// folder's lock, the recovery, the pass. False when another updater holds the folder.
bool RunUpdater(test::TestHost& host) {
  const std::string folder = host.UpdaterFolder();
  const std::optional<platform::LockFile> lock = TakeUpdaterLock(folder);
  if (!lock) return false;
  RecoverInterruptedUpdate(folder, {});
  TLinksList links;
  LoadLinksList(links, folder + "links.txt");
  TCheckAndInstallPass pass{.ProgramWasRunning = host.programRunning, .LinksList = links};
  RunCheckAndInstall(host, pass);
  return true;
}

struct ChildRun {
  bool crashed = false;
  std::string call;  // the last call before the crash
};

// Runs body in a child process with the counting layer ending it after the crashAfter-th call.
ChildRun InChild(long crashAfter, const std::function<void()>& body) {
  int report[2];
  if (::pipe(report) != 0) throw std::runtime_error("pipe");
  std::cout.flush();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    fscalls::StartCounting(crashAfter, report[1]);
    body();
    fscalls::StopCounting();
    ::_exit(0);
  }
  ::close(report[1]);
  std::string call;
  char buffer[512];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;)
    call.append(buffer, static_cast<size_t>(got));
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!call.empty() && call.back() == '\n') call.pop_back();
  const bool crashed = WIFEXITED(status) && WEXITSTATUS(status) == fscalls::kCrashExitCode;
  if (!crashed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
    ADD_FAILURE() << "the child ended badly: " << status;
  return {crashed, call};
}

void StartUpdaterInChild(const test::TempFolder& folder, bool failTheMarksFlush) {
  test::TestHost host(folder);
  if (failTheMarksFlush) {
    // The disk reports a failed flush of the journal once, as the commit mark is written: the mark
    // may or may not be on the disk, and the update must settle that before it rolls back.
    host.onStatus = [](std::string_view text) {
      if (text == "Done!") fscalls::FailSyncsOf("ZuRa.Updater.journal", 1);
    };
  }
  host.storage.SetRoot({test::FileItem(kPackage)});
  host.storage.contents[kPackage] = GoodPackage();
  host.programRunning = true;
  RunUpdater(host);
}

enum class Outcome { Old, New, Mixed };

const char* Word(Outcome outcome) {
  switch (outcome) {
    case Outcome::Old:
      return "old";
    case Outcome::New:
      return "new";
    default:
      return "MIXED";
  }
}

class CrashRecovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::TempFolder old;
    SeedOldInstallation(old.Path());
    old_ = new Snapshot(Take(old.Path(), true));
    test::TempFolder updated;
    SeedOldInstallation(updated.Path());
    test::TestHost host(updated);
    host.storage.SetRoot({test::FileItem(kPackage)});
    host.storage.contents[kPackage] = GoodPackage();
    RunUpdater(host);
    new_ = new Snapshot(Take(updated.Path(), false));
  }
  static void TearDownTestSuite() {
    delete old_;
    delete new_;
  }

  static long CutTheRecoveryOffEverywhere(const char* family,
                                          const std::function<void(const test::TempFolder&)>& prepare);

  static Outcome Judge(const fs::path& root) {
    if (Take(root, true) == *old_) return Outcome::Old;
    if (Take(root, false) == *new_) return Outcome::New;
    return Outcome::Mixed;
  }

  // The recovery the next start runs, with no fault.
  static RecoveryOutcome Recover(const test::TempFolder& folder) {
    const std::string programFolder = folder.CorePath() + "\\";
    const std::optional<platform::LockFile> lock = TakeUpdaterLock(programFolder);
    EXPECT_TRUE(lock.has_value());
    return RecoverInterruptedUpdate(programFolder, {});
  }

  // A whole second run with the good package: afterwards the update is complete, no question asked.
  static Outcome SecondRun(const test::TempFolder& folder) {
    test::TestHost host(folder);
    host.storage.SetRoot({test::FileItem(kPackage)});
    host.storage.contents[kPackage] = GoodPackage();
    RunUpdater(host);
    EXPECT_TRUE(headless::RecordedDialogs().empty()) << "the second run asked something";
    EXPECT_TRUE(host.statuses.back() == "Done!" || host.statuses.back() == "Your app is updated!");
    EXPECT_EQ(test::ReadFile(folder.Path() / "links.txt"), "user line 1\r\nuser line 2\r\n");
    EXPECT_FALSE(fs::exists(folder.Path() / "ZuRa.Updater.journal"));
    return Judge(folder.Path());
  }

  static Snapshot* old_;
  static Snapshot* new_;
};

Snapshot* CrashRecovery::old_ = nullptr;
Snapshot* CrashRecovery::new_ = nullptr;

// One line of a table: the crash point, the call it came right after, and what each start found.
void PrintRow(const char* family, long point, const std::string& call, Outcome recovered, Outcome second) {
  std::printf("%s %4ld  %-44s  after recovery: %-5s  after second run: %s\n", family, point, call.c_str(),
              Word(recovered), Word(second));
}

TEST_F(CrashRecovery, AnUpdateCutOffAfterAnyCallIsRecoveredAndCompletedNextTime) {
  long points = 0;
  int oldCount = 0;
  int newCount = 0;
  bool committed = false;
  for (long point = 1;; ++point) {
    test::TempFolder folder;
    SeedOldInstallation(folder.Path());
    const ChildRun run = InChild(point, [&] { StartUpdaterInChild(folder, false); });
    if (!run.crashed) break;
    points = point;
    const bool journalWritten = ReadJournal(folder.CorePath() + "\\").state == JournalState::Complete;
    const RecoveryOutcome recovery = Recover(folder);
    const Outcome recovered = Judge(folder.Path());
    const Outcome second = SecondRun(folder);
    PrintRow("update", point, run.call, recovered, second);
    EXPECT_NE(recovered, Outcome::Mixed) << "crash after call " << point << ": " << run.call;
    EXPECT_EQ(second, Outcome::New) << "crash after call " << point;
    // Once new, always new: the commit point is one call.
    if (recovered == Outcome::New) committed = true;
    EXPECT_FALSE(committed && recovered == Outcome::Old) << "old again after the commit, call " << point;
    // The journal is written before the program is stopped: the program comes back exactly then.
    if (recovered == Outcome::Old) {
      EXPECT_EQ(recovery.startProgram, journalWritten) << point;
    }
    (recovered == Outcome::Old ? oldCount : newCount)++;
  }
  std::printf("update: %ld crash points, %d recovered to the old installation, %d found new\n", points, oldCount,
              newCount);
  EXPECT_GT(points, 50);
  EXPECT_GT(oldCount, 0);
  EXPECT_GT(newCount, 0);
}

// The commit mark is written but its flush fails: the mark is taken back, durably, and only then is
// the update rolled back. Cut off anywhere, the next start finds either the mark (it reached the
// disk: the update is finished) or none (it is undone), never a mark over a half-undone folder.
TEST_F(CrashRecovery, ARollbackAfterAFailedMarkCutOffAfterAnyCallIsFinishedByTheRecovery) {
  long points = 0;
  long takenBack = 0;
  for (long point = 1;; ++point) {
    test::TempFolder folder;
    SeedOldInstallation(folder.Path());
    const ChildRun run = InChild(point, [&] { StartUpdaterInChild(folder, true); });
    fscalls::FailSyncsOf("", 0);
    if (!run.crashed) {
      // The failed update rolled itself back.
      EXPECT_EQ(Judge(folder.Path()), Outcome::Old);
      break;
    }
    points = point;
    Recover(folder);
    const Outcome recovered = Judge(folder.Path());
    const Outcome second = SecondRun(folder);
    PrintRow("rollback", point, run.call, recovered, second);
    EXPECT_NE(recovered, Outcome::Mixed) << "crash after call " << point << ": " << run.call;
    EXPECT_EQ(second, Outcome::New) << "crash after call " << point;
    // Once the mark is cut away again, the rollback that follows is never undone by it.
    if (run.call.starts_with("ftruncate")) takenBack = point;
    if (takenBack != 0 && point > takenBack + 1) {
      EXPECT_EQ(recovered, Outcome::Old) << "crash after call " << point << ": " << run.call;
    }
  }
  std::printf("rollback: %ld crash points (the update, the mark whose flush fails, its taking back, the rollback)\n",
              points);
  EXPECT_GT(takenBack, 0);
  EXPECT_GT(points, 50);
}

// Brings a fresh folder into a state with prepare, cuts its recovery off after every call in turn,
// and holds that the next recovery makes it fully old and the next run fully new. The number of
// crash points.
long CrashRecovery::CutTheRecoveryOffEverywhere(const char* family,
                                                const std::function<void(const test::TempFolder&)>& prepare) {
  long points = 0;
  for (long point = 1;; ++point) {
    test::TempFolder folder;
    prepare(folder);
    const ChildRun recovery = InChild(point, [&] {
      const std::string programFolder = folder.CorePath() + "\\";
      const std::optional<platform::LockFile> lock = TakeUpdaterLock(programFolder);
      RecoverInterruptedUpdate(programFolder, {});
    });
    if (!recovery.crashed) {
      EXPECT_EQ(Judge(folder.Path()), Outcome::Old) << family;
      return points;
    }
    points = point;
    Recover(folder);
    const Outcome recovered = Judge(folder.Path());
    const Outcome second = SecondRun(folder);
    PrintRow(family, point, recovery.call, recovered, second);
    EXPECT_EQ(recovered, Outcome::Old) << family << ": recovery cut off at " << point << ": " << recovery.call;
    EXPECT_EQ(second, Outcome::New) << family << ": recovery cut off at " << point;
  }
}

TEST_F(CrashRecovery, ARecoveryCutOffAfterAnyCallIsFinishedByTheNextOne) {
  // The states to recover from: crashes in the backup, in the unpacking and just before the commit.
  std::map<long, JournalState> journalAt;
  long lastBeforeCommit = 0;
  for (long point = 1;; ++point) {
    test::TempFolder folder;
    SeedOldInstallation(folder.Path());
    const ChildRun run = InChild(point, [&] { StartUpdaterInChild(folder, false); });
    if (!run.crashed) break;
    journalAt[point] = ReadJournal(folder.CorePath() + "\\").state;
    if (journalAt[point] == JournalState::Complete) lastBeforeCommit = point;
  }
  ASSERT_GT(lastBeforeCommit, 30);
  const std::vector<long> states = {lastBeforeCommit / 3, lastBeforeCommit * 2 / 3, lastBeforeCommit};

  for (const long state : states) {
    const std::string family = "recovery(" + std::to_string(state) + ")";
    const long points = CutTheRecoveryOffEverywhere(family.c_str(), [&](const test::TempFolder& folder) {
      SeedOldInstallation(folder.Path());
      ASSERT_TRUE(InChild(state, [&] { StartUpdaterInChild(folder, false); }).crashed);
      // The last state lies one call before the commit: an update that took another number of calls
      // to get there would be judged against the wrong side of it.
      ASSERT_EQ(ReadJournal(folder.CorePath() + "\\").state, journalAt[state]) << "cut off after call " << state;
    });
    std::printf("recovery of the update cut off after call %ld: %ld crash points\n", state, points);
    EXPECT_GT(points, 5);
  }
}

// A folder the shell had moved into the backup only in part when the update was cut off, beside a
// file it had copied there and not yet deleted: the recovery merges the two halves back, deleting
// nothing, and a recovery cut off at any of its calls is finished by the next one.
TEST_F(CrashRecovery, AFolderMovedInPartIsMergedBackWhereverItsRecoveryIsCutOff) {
  const auto cutOffInTheBackup = [](const test::TempFolder& folder) {
    const fs::path root = folder.Path();
    SeedOldInstallation(root);
    const std::string programFolder = folder.CorePath() + "\\";
    const UpdateJournal journal = test::TestJournal(programFolder, /*programStopped=*/true);
    ASSERT_TRUE(WriteJournal(programFolder, journal));
    const fs::path backup = root / journal.backupName;
    fs::create_directories(backup / "plugins" / "deep");
    fs::rename(root / "plugins" / "deep" / "x.bin", backup / "plugins" / "deep" / "x.bin");
    fs::copy_file(root / "plugins" / "old.dll", backup / "plugins" / "old.dll");
    fs::rename(root / "settings.cfg", backup / "settings.cfg");
  };
  const long points = CutTheRecoveryOffEverywhere("merge", cutOffInTheBackup);
  std::printf("merge of a folder moved in part: %ld crash points\n", points);
  EXPECT_GT(points, 3);
}

}  // namespace
}  // namespace zura
