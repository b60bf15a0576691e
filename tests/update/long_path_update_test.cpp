// An update of a program folder whose deepest file lies at 250 characters: the backup puts it
// about 36 characters deeper and the package's top folder 18 more, beyond Windows' classic
// 260-character limit. Updated and rolled back, nothing may be lost.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "platform/file.h"
#include "platform/fs.h"
#include "tests/support/test_support.h"
#include "tests/zip/zip_builder.h"
#include "update/transaction/backup.h"
#include "update/staging/flatten_top_folder.h"
#include "update/transaction/finish_update.h"
#include "update/check_and_install.h"
#include "update/transaction/rollback.h"
#include "zip/unpack.h"

namespace zura {
namespace {

constexpr size_t kDeepestPathLength = 250;
constexpr const char* kPackage = "ZuRa program 1.25.zip";

// Relative path ("\"-separated) to content; a folder ends in "\" and has no content.
using Tree = std::map<std::string, std::string>;

void Collect(const std::string& folder, const std::string& relative, Tree& tree) {
  platform::SearchFolder(folder + "\\*.*", 0xFFFF, [&](const platform::SearchEntry& entry) {
    if (entry.name == "." || entry.name == "..") return;
    const std::string path = folder + "\\" + entry.name;
    const std::string name = relative + entry.name;
    if (entry.attributes & 0x10) {
      tree[name + "\\"];
      Collect(path, name + "\\", tree);
    } else {
      tree[name] = platform::ReadFileIfExists(path).value_or("<unreadable>");
    }
  });
}

Tree Snapshot(const std::string& folder) {
  Tree tree;
  Collect(folder, "", tree);
  return tree;
}

Tree Without(Tree tree, std::initializer_list<const char*> names) {
  for (const char* name : names) tree.erase(name);
  return tree;
}

// Folders below "deep" that bring a file named file.txt to exactly `length` characters.
std::string DeepFolders(size_t baseLength, size_t length) {
  constexpr std::string_view kFile = "\\file.txt";
  std::string folders = "deep";
  size_t left = length - baseLength - 1 - folders.size() - kFile.size();
  for (char letter = 'a'; left > 0; ++letter) {
    // Each part is a "\" and at least one character; the last may not be left with only its "\".
    size_t part = std::min<size_t>(left, 60);
    if (left - part == 1) --part;
    folders.push_back('\\');
    folders.append(part - 1, letter);
    left -= part;
  }
  return folders;
}

class PassHost : public TUpdateHost {
 public:
  explicit PassHost(std::string folder) : folder_(std::move(folder)) {}
  std::string UpdaterFolder() const override { return folder_; }
  std::string ApplicationTitle() const override { return "Zura"; }
  std::string UpdaterExePath() const override { return folder_ + "ZuRa.Updater.exe"; }
  std::string PackagePublicKey() const override { return {}; }
  storage::TCloudStorage* SelectedStorage() override { return nullptr; }
  void ShowStatus(std::string_view) override {}
  void ShowMessage(const std::string& text) override { throw std::logic_error("unexpected message: " + text); }
  void ShowErrorBox(const std::string& text) override { throw std::logic_error("unexpected error box: " + text); }
  platform::ui::ProgressBar& PassProgressBar() override { throw std::logic_error("no progress bar here"); }
  platform::ui::Timer& CycleTimer() override { throw std::logic_error("no timer here"); }
  bool ManagedProgramRuns() override { return false; }
  bool StopManagedProgram() override { return true; }
  void StartManagedProgram() override {}

 private:
  std::string folder_;
};

class NoQuestions : public zip::UnpackQuestions {
 public:
  zip::FailureAnswer AskEntryFailure(const std::string& text) override {
    ADD_FAILURE() << text;
    return zip::FailureAnswer::Abort;
  }
  std::optional<std::string> AskPassword(const std::string&, const std::string&) override { return std::nullopt; }
};

class LongPathUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    deep_ = DeepFolders(program_.size(), kDeepestPathLength);
    const std::string deepFile = program_ + "\\" + deep_ + "\\file.txt";
    ASSERT_EQ(deepFile.size(), kDeepestPathLength);
    ASSERT_TRUE(platform::CreateFolderWithParents(program_ + "\\" + deep_));
    for (const auto& [name, content] : Tree{{"ZuRa program.exe", "old program"},
                                            {"ZuRa.Updater.exe", "updater"},
                                            {"unins000.dat", "uninstaller"},
                                            {"readme.txt", "old readme"},
                                            {deep_ + "\\file.txt", "old deep file"}}) {
      platform::WriteFileReplacing(program_ + "\\" + name, content);
    }
    old_ = Snapshot(program_);
    ASSERT_EQ(old_.at(deep_ + "\\file.txt"), "old deep file");

    // The package as vendors make it: everything inside a top folder named like the archive.
    const std::string top = "ZuRa program 1.25/";
    std::string deepEntry = deep_;
    std::replace(deepEntry.begin(), deepEntry.end(), '\\', '/');
    platform::WriteFileReplacing(Downloaded(), test::BuildZip({{top + "ZuRa program.exe", "new program"},
                                                               {top + "readme.txt", "new readme"},
                                                               {top + deepEntry + "/file.txt", "new deep file"}}));
  }
  void TearDown() override { platform::ShellDelete(program_); }

  // The update up to the point where it is either finished or rolled back: staged beside the old
  // installation, the old one backed up, the staged one moved in.
  void StageBackUpAndSwap() {
    const std::string staging = programFolder_ + "ZuRa.Updater.staging";
    ASSERT_TRUE(platform::CreateFolderWithParents(staging));
    NoQuestions questions;
    const zip::UnpackResult result = zip::Unpack(Downloaded(), staging, questions);
    ASSERT_EQ(result.outcome, zip::UnpackOutcome::Completed) << result.errorMessage;
    std::vector<std::string> names;
    for (const zip::EntryReport& entry : result.entries) {
      EXPECT_EQ(entry.outcome, zip::EntryOutcome::Extracted) << entry.name << ": " << entry.message;
      names.push_back(entry.name);
    }
    ASSERT_TRUE(FlattenTopFolder(staging + "\\", kPackage, names));

    const std::optional<UpdateJournal> journal = BeginBackup(host_, pass_);
    ASSERT_TRUE(journal.has_value());
    ASSERT_TRUE(MoveInstalledFilesIntoBackup(programFolder_, *journal));
    backupFolder_ = programFolder_ + journal->backupName + "\\";
    ASSERT_EQ(Snapshot(BackupPath()), Without(old_, {"ZuRa.Updater.exe", "unins000.dat"}));
    UpdateTransaction update(programFolder_, *journal);
    ASSERT_TRUE(MoveStagedEntriesIntoPlace(update, staging + "\\"));
    journal_ = update.Journal();
  }
  std::string Downloaded() const { return folder_.CorePath() + "\\" + kPackage; }
  std::string BackupPath() const { return std::string(platform::WithoutTrailingBackslashes(backupFolder_)); }

  test::TempFolder folder_;
  const std::string program_ = folder_.CorePath() + "\\program";
  const std::string programFolder_ = program_ + "\\";
  std::string deep_;
  Tree old_;
  PassHost host_{programFolder_};
  TLinksList links_;
  TCheckAndInstallPass pass_{.LinksList = links_, .ServerVersion = "1,25"};
  std::string backupFolder_;
  UpdateJournal journal_;
};

TEST_F(LongPathUpdate, AnUpdateKeepsEveryOldFileInTheBackupAndInstallsEveryNewOne) {
  StageBackUpAndSwap();

  const std::string backupName = backupFolder_.substr(programFolder_.size());
  Tree installed;
  for (const auto& [name, content] : Snapshot(program_)) {
    // The journal stays until the record is written.
    if (!name.starts_with(backupName) && name != "ZuRa.Updater.journal") installed[name] = content;
  }
  Tree expected = {{"ZuRa program.exe", "new program"},
                   {"ZuRa.Updater.exe", "updater"},
                   {"unins000.dat", "uninstaller"},
                   {"readme.txt", "new readme"},
                   {deep_ + "\\file.txt", "new deep file"}};
  // The folders on the way to the deep file are the old ones' names.
  for (const auto& [name, content] : old_) {
    if (name.ends_with("\\")) expected[name];
  }
  EXPECT_EQ(installed, expected);
  EXPECT_EQ(Snapshot(BackupPath()), Without(old_, {"ZuRa.Updater.exe", "unins000.dat"}));
}

TEST_F(LongPathUpdate, ARollbackPutsEveryOldFileBack) {
  StageBackUpAndSwap();
  EXPECT_TRUE(RollBackUpdate(programFolder_, journal_));
  EXPECT_EQ(Snapshot(program_), old_);
  EXPECT_FALSE(platform::FolderExists(backupFolder_));
}

}  // namespace
}  // namespace zura
