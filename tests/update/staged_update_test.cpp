// The order of an update: the signed tail is checked before anything is read in bulk, the new
// installation is built in the staging folder while the program keeps running, and the program is
// stopped only for the swap. A package that is refused, or cannot be staged whole, never stops it.

#include <gtest/gtest.h>

#include <map>

#include "platform/fs.h"
#include "platform/headless/headless_ui.h"
#include "platform/signature.h"
#include "tests/update/package_fixtures.h"
#include "tests/update/pass_test_host.h"
#include "tests/zip/zip_builder.h"
#include "update/check_and_install.h"
#include "update/package/package_signature.h"

namespace zura {
namespace {

namespace fs = test::fs;
namespace headless = platform::headless;
using platform::ui::DialogResult;

constexpr const char* kPackage = "ZuRa program 1.25.zip";

// A host that lets the test look at the folder once the package has checked, as staging begins.
struct ObservingHost : test::TestHost {
  using TestHost::TestHost;
  void PackageChecked(const std::string&) override {
    if (checked) checked();
  }
  std::function<void()> checked;
};

class StagedUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteFile(Root() / "ZuRa program.exe", "old program");
    test::WriteFile(Root() / "ZuRa.Updater.exe", "updater");
    test::WriteFile(Root() / "ZuRa.Updater.inf", "[Program]\r\nInstalled Version=1,20\r\n\r\n");
    test::WriteFile(Root() / "readme.txt", "old readme");
    fs::create_directories(Root() / "plugins");
    test::WriteFile(Root() / "plugins" / "old.dll", "old plugin");
    host_.packagePublicKey = update::FormatPackagePublicKey(vendor_.publicPoint);
    host_.programRunning = true;
    before_ = test::FolderContentsWithoutRecord(Root());
  }

  fs::path Root() const { return folder_.Path(); }

  // The package listed with its size and revision, so that its tail can be read on its own.
  void List(const std::string& bytes) {
    host_.storage.SetRoot({test::ListedItem(kPackage, bytes)});
    host_.storage.contents[kPackage] = bytes;
  }
  std::string Signed(const std::vector<test::FixtureEntry>& entries) const {
    return test::SignedBytes(test::BuildZip(entries), vendor_);
  }
  void Run() {
    TCheckAndInstallPass pass{.ProgramWasRunning = true, .LinksList = links_};
    RunCheckAndInstall(host_, pass);
  }

  // The program was never stopped, and the installation is as it was.
  void ExpectUntouched() {
    EXPECT_EQ(host_.statuses.back(), "Error loading server files.");
    EXPECT_EQ(host_.terminations, 0);
    EXPECT_EQ(host_.launches, 0);
    EXPECT_EQ(test::FolderContentsWithoutRecord(Root()), before_);
  }

  const platform::EcdsaP256KeyPair vendor_ = platform::GenerateEcdsaP256KeyPair();
  test::TempFolder folder_;
  ObservingHost host_{folder_};
  TLinksList links_;
  std::map<std::string, std::string> before_;
};

std::vector<test::FixtureEntry> NewRelease() {
  return {{.name = "ZuRa program 1.25/ZuRa program.exe", .content = "new program"},
          {.name = "ZuRa program 1.25/readme.txt", .content = "new readme"},
          {.name = "ZuRa program 1.25/plugins/new.dll", .content = "new plugin"}};
}

TEST_F(StagedUpdate, TheProgramRunsWhileThePackageArrivesAndStopsOnlyForTheSwap) {
  List(Signed(NewRelease()));
  struct Seen {
    bool programRunning = false;
    bool backupMade = false;
  };
  std::optional<Seen> atTheCheck;
  std::optional<Seen> atTheStop;
  const auto look = [&] { return Seen{host_.programRunning, !test::BackupFolderIn(Root()).empty()}; };
  host_.whileClosing = [&] {
    atTheStop = look();
    // The new installation is whole in the staging folder by the time the program is asked to close.
    EXPECT_EQ(test::ReadFile(Root() / "ZuRa.Updater.staging" / "ZuRa program.exe"), "new program");
    EXPECT_EQ(test::ReadFile(Root() / "ZuRa.Updater.staging" / "plugins" / "new.dll"), "new plugin");
  };
  host_.checked = [&] { atTheCheck = look(); };

  Run();

  EXPECT_EQ(host_.statuses,
            (std::vector<std::string>{"Checked.", "New update available, backing up old files...",
                                      "Downloading new files...\r\n[ZuRa program 1.25.zip]",
                                      "File [ZuRa program 1.25.zip] downloaded. Extracting...", "Done!"}));
  ASSERT_TRUE(atTheCheck && atTheStop);
  EXPECT_TRUE(atTheCheck->programRunning);
  EXPECT_FALSE(atTheCheck->backupMade);
  EXPECT_FALSE(atTheStop->backupMade);
  EXPECT_EQ(host_.terminations, 1);
  EXPECT_EQ(host_.launches, 1);
  EXPECT_EQ(test::ReadFile(Root() / "ZuRa program.exe"), "new program");
  EXPECT_EQ(test::ReadFile(Root() / "plugins" / "new.dll"), "new plugin");
  EXPECT_FALSE(fs::exists(Root() / "plugins" / "old.dll"));
  EXPECT_FALSE(fs::exists(Root() / "ZuRa.Updater.staging"));
  EXPECT_FALSE(fs::exists(Root() / "ZuRa.Updater.package"));
}

// Whoever can write the storage root cannot make the fleet stop its program, back up and download
// in bulk: the tail refuses the package first.
TEST_F(StagedUpdate, ARefusedTailStopsNothingAndDownloadsNothingWhole) {
  const platform::EcdsaP256KeyPair stranger = platform::GenerateEcdsaP256KeyPair();
  const std::string good = Signed(NewRelease());
  std::string damaged = good;
  damaged[damaged.size() - 140] ^= 0x01;  // a byte of the signature in the end record's comment
  std::string encrypted = good;
  std::string otherMethod = good;
  {
    // The first entry's flags and method in its central record: neither is signed.
    const test::PackageParts parts = test::SplitPackage(good);
    const size_t first = parts.entries.size();
    encrypted[first + test::central::kFlags] |= 0x01;
    test::SetLe16(otherMethod, first + test::central::kMethod, 12);
  }
  // A directory that claims to begin far before the package's last 48 MiB.
  const std::string farBack = std::string(size_t{50} << 20, '\0') + good;
  const struct {
    const char* what;
    std::string package;
  } cases[] = {
      {"signed with another key", test::SignedBytes(test::BuildZip(NewRelease()), stranger)},
      {"a damaged signature", damaged},
      {"not signed", test::BuildZip(NewRelease())},
      {"an encryption bit the signature does not cover", encrypted},
      {"a method other than stored or deflated", otherMethod},
      {"a tail beyond what a signed package may hold", farBack},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host_.statuses.clear();
    host_.errorBoxes.clear();
    host_.storage.wholeDownloads = 0;
    host_.storage.bytesRead = 0;
    List(c.package);

    Run();

    ExpectUntouched();
    EXPECT_EQ(host_.errorBoxes.size(), 1u);
    EXPECT_EQ(host_.storage.wholeDownloads, 0);
    EXPECT_LE(host_.storage.bytesRead, std::uint64_t{1} << 20);
  }
}

// An entry of a signed package that does not unpack leaves the new installation short of a file:
// whatever the answer, the update ends before the program is stopped.
TEST_F(StagedUpdate, AnEntryThatDoesNotUnpackFailsTheUpdateBeforeAnythingIsTouched) {
  std::string package = Signed({{.name = "ZuRa program 1.25/ZuRa program.exe", .content = "new program", .method = 0}});
  package[package.find("new program")] = 'N';  // changed after the signing: its SHA-256 no longer fits
  List(package);
  for (const DialogResult answer : {DialogResult::Ignore, DialogResult::Abort}) {
    host_.statuses.clear();
    headless::ResetHeadlessUi();
    headless::SetDialogHandler(headless::AnswerInOrder({{answer, std::nullopt}}));
    Run();
    ExpectUntouched();
    EXPECT_EQ(headless::RecordedDialogs().size(), 1u);
  }
}

// The questions on older backups are asked before anything is fetched; the answers take effect at
// the swap: one let go is deleted after the commit, one kept moves into the new backup.
TEST(OlderBackups, TheQuestionComesBeforeTheDownloadAndItsAnswerAtTheSwap) {
  const platform::EcdsaP256KeyPair vendor = platform::GenerateEcdsaP256KeyPair();
  for (const DialogResult answer : {DialogResult::Yes, DialogResult::No}) {
    SCOPED_TRACE(answer == DialogResult::Yes ? "Yes" : "No");
    test::TempFolder folder;
    test::fs::create_directories(folder.Path() / "program");
    test::TestHost host(test::ToCorePath(folder.Path() / "program"));
    const fs::path root = folder.Path() / "program";
    test::WriteFile(root / "ZuRa program.exe", "old program");
    for (const char* older : {"Backup.[v.1,0].01.01.26 10.00.00", "Backup.[v.1,1].02.01.26 10.00.00"}) {
      fs::create_directories(root / older);
      test::WriteFile(root / older / "old.txt", older);
    }
    host.packagePublicKey = update::FormatPackagePublicKey(vendor.publicPoint);
    const std::string package = test::SignedBytes(test::BuildZip(NewRelease()), vendor);
    host.storage.SetRoot({test::ListedItem(kPackage, package)});
    host.storage.contents[kPackage] = package;
    std::vector<std::uint64_t> readAtTheQuestions;
    headless::ResetHeadlessUi();
    headless::SetDialogHandler([&](const headless::RecordedDialog&) {
      readAtTheQuestions.push_back(host.storage.bytesRead);
      return headless::DialogAnswer{answer, std::nullopt};
    });
    TLinksList links;
    TCheckAndInstallPass pass{.LinksList = links};

    RunCheckAndInstall(host, pass);

    EXPECT_EQ(host.statuses.back(), "Done!");
    EXPECT_EQ(readAtTheQuestions, std::vector<std::uint64_t>(answer == DialogResult::Yes ? 1 : 2, 0));
    std::vector<std::string> olderLeft;
    fs::path backup;
    for (const auto& entry : fs::directory_iterator(root)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("Backup.[v.1,25].")) backup = entry.path();
      if (name.starts_with("Backup.[v.1,0]") || name.starts_with("Backup.[v.1,1]")) olderLeft.push_back(name);
    }
    EXPECT_TRUE(olderLeft.empty());
    ASSERT_FALSE(backup.empty());
    EXPECT_EQ(fs::exists(backup / "Backup.[v.1,0].01.01.26 10.00.00"), answer == DialogResult::No);
    EXPECT_EQ(fs::exists(backup / "Backup.[v.1,1].02.01.26 10.00.00"), answer == DialogResult::No);
    EXPECT_EQ(test::ReadFile(backup / "ZuRa program.exe"), "old program");
  }
}

}  // namespace
}  // namespace zura
