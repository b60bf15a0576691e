#pragma once
// A check-and-install pass outside the updater window: a headless window for the timer and the
// progress bar, a storage client whose root the test sets, and a managed program that is only
// recorded, so that tests run side by side without touching real processes.

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/headless/headless_ui.h"
#include "platform/ui/window.h"
#include "storage/cloud_storage.h"
#include "tests/support/test_support.h"
#include "update/check_and_install_pass.h"
#include "update/transaction/install_names.h"

namespace zura::test {

class TestStorage : public storage::TCloudStorage {
 public:
  // The bytes a download of each item writes; an item without bytes fails to download.
  std::map<std::string, std::string> contents;
  // What was asked of the storage: whole downloads, and the bytes all reads gave.
  int wholeDownloads = 0;
  std::uint64_t bytesRead = 0;

  bool Download(const storage::TCloudItem& item, const std::string& targetFile, const std::string&) override {
    ++wholeDownloads;
    const auto found = contents.find(item.FileName);
    if (found == contents.end()) throw std::runtime_error("Cannot open URL http://127.0.0.1/2/files/download");
    WriteFile(FromCorePath(targetFile), found->second);
    bytesRead += found->second.size();
    return true;
  }

  // Ranges of items listed with a size and a revision (ListedItem), as the service reads them.
  void ReadRange(const storage::TCloudItem& item, std::uint64_t offset, std::uint64_t length,
                 const storage::TRangeSink& sink, const storage::TProgressSpan&) override {
    const auto found = contents.find(item.FileName);
    if (item.Rev.empty() || found == contents.end()) throw storage::ERangeRefused("no ranges of this item");
    if (offset > found->second.size() || length > found->second.size() - offset) {
      throw storage::EDownloadError("a range beyond the item");
    }
    bytesRead += length;
    sink(std::string_view(found->second).substr(static_cast<size_t>(offset), static_cast<size_t>(length)));
  }

  void SetRoot(const std::vector<storage::TCloudItem>& items) {
    drive_.Clear();
    for (const storage::TCloudItem& item : items) drive_.Add(item);
  }

 protected:
  std::string ServiceName() const override { return "Test"; }
};

inline storage::TCloudItem Item(std::string name, storage::TCloudItemType type = storage::ciFile) {
  storage::TCloudItem item;
  item.FileName = std::move(name);
  item.ItemType = type;
  item.Path = "/" + item.FileName;
  return item;
}
inline storage::TCloudItem FileItem(std::string name) { return Item(std::move(name)); }
// An item listed as the service lists a file: with its size and revision, so it can be read by ranges.
inline storage::TCloudItem ListedItem(std::string name, const std::string& content) {
  storage::TCloudItem item = Item(std::move(name));
  item.Size = static_cast<std::int64_t>(content.size());
  item.Rev = "0123456789abcdef";
  return item;
}

// The folder's contents as a person would compare them: without the record, whose "Last Check"
// is stamped at every check.
inline std::map<std::string, std::string> FolderContentsWithoutRecord(const fs::path& folder) {
  std::map<std::string, std::string> contents = FolderContents(folder);
  contents.erase("ZuRa.Updater.inf");
  return contents;
}

// A backup folder the update made in the program folder, or an empty path when there is none.
inline fs::path BackupFolderIn(const fs::path& programFolder) {
  for (const auto& entry : fs::directory_iterator(programFolder)) {
    if (IsBackupFolderName(entry.path().filename().string())) return entry.path();
  }
  return {};
}

class TestHost : public TUpdateHost {
 public:
  explicit TestHost(const TempFolder& folder) : TestHost(folder.CorePath()) {}
  // A program folder given in the core's path form, without its trailing backslash.
  explicit TestHost(const std::string& programFolder) : folder_(programFolder + "\\") {
    platform::headless::ResetHeadlessUi();
    window_ = std::make_unique<platform::ui::MainWindow>("ZuRa Updater", platform::ui::WindowEvents{});
  }

  std::string UpdaterFolder() const override { return folder_; }
  std::string ApplicationTitle() const override { return "Zura"; }
  std::string UpdaterExePath() const override { return folder_ + "ZuRa.Updater.exe"; }
  std::string PackagePublicKey() const override { return packagePublicKey; }
  storage::TCloudStorage* SelectedStorage() override { return selectedStorage != nullptr ? selectedStorage : &storage; }
  void ShowStatus(std::string_view text) override {
    statuses.emplace_back(text);
    if (onStatus) onStatus(text);
  }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void ShowErrorBox(const std::string& message) override { errorBoxes.push_back(message); }
  platform::ui::ProgressBar& PassProgressBar() override { return window_->Progress(); }
  platform::ui::Timer& CycleTimer() override { return window_->CycleTimer(); }
  bool ManagedProgramRuns() override { return programRunning; }
  bool StopManagedProgram() override {
    ++terminations;
    if (whileClosing) whileClosing();
    if (!programSurvivesStop) programRunning = false;
    return !programRunning;
  }
  void StartManagedProgram() override { ++launches; }

  std::string RecordPath() const { return folder_ + "ZuRa.Updater.inf"; }

  TestStorage storage;
  // A real client instead (against the storage stand-in), when a test gives one.
  storage::TCloudStorage* selectedStorage = nullptr;
  // Empty: packages are not checked, as in a build that accepts unsigned packages.
  std::string packagePublicKey;
  std::vector<std::string> statuses;
  std::vector<std::string> messages;
  std::vector<std::string> errorBoxes;
  bool programRunning = false;
  // A program that neither closes when asked nor can be terminated.
  bool programSurvivesStop = false;
  // What the program does while it closes (saving into its folder, say).
  std::function<void()> whileClosing;
  // Called with each status once it is shown (a disk that fails at a given step, say).
  std::function<void(std::string_view)> onStatus;
  int terminations = 0;
  int launches = 0;

 private:
  std::string folder_;
  std::unique_ptr<platform::ui::MainWindow> window_;
};

}  // namespace zura::test
