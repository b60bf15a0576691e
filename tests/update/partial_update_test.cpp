// The update reading only what changed, against the storage stand-in over real HTTP with the real
// client: it ends exactly as a whole download would, reads what the user changed in the installed
// files, falls back once to the whole package when a range, the revision or the storage lets it
// down, refuses a package whose directory and manifest disagree on either path, and continues a
// whole download cut off in an earlier run only for the same revision.

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "platform/fs.h"
#include "platform/headless/headless_ui.h"
#include "storage/adv_dropbox.h"
#include "tests/support/standin_session.h"
#include "tests/update/package_fixtures.h"
#include "tests/update/pass_test_host.h"
#include "tests/zip/zip_builder.h"
#include "update/check_and_install.h"
#include "update/fetch/checked_tail.h"
#include "update/package/package_signature.h"
#include "util/ini_file.h"

namespace zura {
namespace {

namespace fs = test::fs;

constexpr const char* kPackage = "ZuRa program 1.25.zip";
constexpr const char* kDownload = "/2/files/download";
constexpr std::size_t kMiB = 1024 * 1024;

// Bytes that do not compress, so that an entry's part of the package is about its size.
std::string Noise(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state);
  }
  return bytes;
}

// The installed program at 1,20: what 1.25 keeps, changes and drops.
std::map<std::string, std::string> OldFiles() {
  return {
      {"ZuRa program.exe", Noise(300 * 1024, 1)},
      {"plugins/same.dll", Noise(200 * 1024, 2)},
      {"plugins/changed.dll", Noise(200 * 1024, 3)},
      {"data/big.bin", Noise(3 * kMiB, 4)},
      {"dropped.txt", "dropped in 1.25"},
      {"readme.txt", "ZuRa program 1.20"},
  };
}

std::vector<test::FixtureEntry> NewEntries(unsigned changedSeed = 30) {
  const std::string top = "ZuRa program 1.25/";
  return {
      {.name = top + "ZuRa program.exe", .content = Noise(300 * 1024, 1)},
      {.name = top + "plugins/same.dll", .content = Noise(200 * 1024, 2), .method = 0},
      {.name = top + "plugins/changed.dll", .content = Noise(200 * 1024, changedSeed)},
      {.name = top + "data/big.bin", .content = Noise(3 * kMiB, 4)},
      {.name = top + "data/added.bin", .content = Noise(100 * 1024, 5)},
      {.name = top + "readme.txt", .content = "ZuRa program 1.25"},
      {.name = top + "empty/", .externalAttributes = 0x10},
  };
}

std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), folder).generic_string();
    // The backup folder's name has the time in it; the record a time stamp.
    if (it.depth() == 0 && name.starts_with("Backup.[v.")) {
      it.disable_recursion_pending();
      continue;
    }
    if (name == "ZuRa.Updater.inf") {
      tree[name] = IniFile(test::ToCorePath(it->path())).ReadString("Program", "Installed Version", "");
    } else {
      tree[name] = it->is_directory() ? "<folder>" : test::ReadFile(it->path());
    }
  }
  return tree;
}

class PartialUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    standin_ = test::StartStandin(R"({"access_token": "good-token", "block_size": 65536})", &whyNot);
    if (!standin_) GTEST_SKIP() << whyNot;
    client_.Endpoints = {standin_->Url(), standin_->Url(), standin_->Url()};
    client_.Tokens.AccessToken = "good-token";
    client_.Retry.FirstBackoff = std::chrono::milliseconds(1);
    client_.Sleep = [](std::chrono::milliseconds) {};
    Publish(Signed(test::BuildZip(NewEntries())));
  }

  std::string Signed(const std::string& bytes) { return test::SignedBytes(bytes, vendor_); }
  void Publish(const std::string& bytes) {
    package_ = bytes;
    standin_->PutFile(kPackage, bytes);
  }

  static void SeedOldInstallation(const fs::path& root) {
    for (const auto& [name, content] : OldFiles()) {
      fs::create_directories((root / name).parent_path());
      test::WriteFile(root / name, content);
    }
    test::WriteFile(root / "ZuRa.Updater.exe", "updater");
    test::WriteFile(root / "ZuRa.Updater.inf", "[Program]\r\nInstalled Version=1,20\r\n");
  }

  // One run of the pass on a folder, as the updater makes it: the listing, then the pass.
  struct Run {
    std::vector<std::string> statuses;
    std::vector<std::string> errorBoxes;
    int requests = 0;
    std::int64_t bytes = 0;
  };
  Run Update(const test::TempFolder& folder, const std::function<void()>& afterListing = {}) {
    test::TestHost host(folder);
    host.selectedStorage = &client_;
    host.packagePublicKey = update::FormatPackagePublicKey(vendor_.publicPoint);
    client_.GetDriveInfo();
    if (afterListing) afterListing();
    standin_->ResetCounters();
    TLinksList links;
    TCheckAndInstallPass pass{.LinksList = links};
    RunCheckAndInstall(host, pass);
    return {host.statuses, host.errorBoxes, standin_->RequestCount(kDownload), standin_->BytesSent(kDownload)};
  }

  // What a whole download of this package makes of the old installation.
  std::map<std::string, std::string> WholeDownloadResult() {
    test::TempFolder folder;
    SeedOldInstallation(folder.Path());
    standin_->Apply(R"({"faults": {"ignore_range": true}})");
    const Run run = Update(folder);
    standin_->Apply(R"({"faults": {"ignore_range": false}})");
    EXPECT_EQ(run.statuses.back(), "Done!");
    return Tree(folder.Path());
  }

  const platform::EcdsaP256KeyPair vendor_ = platform::GenerateEcdsaP256KeyPair();
  std::unique_ptr<test::StandinSession> standin_;
  storage::TAdvDropBox client_;
  std::string package_;
};

TEST_F(PartialUpdate, ReadsOnlyWhatChangedAndEndsAsAWholeDownloadWould) {
  test::TempFolder folder;
  SeedOldInstallation(folder.Path());
  const Run run = Update(folder);
  EXPECT_EQ(run.statuses.back(), "Done!");
  EXPECT_EQ(Tree(folder.Path()), WholeDownloadResult());
  // The tail, then the changed and the added entry in one or two requests: a fraction of the package.
  EXPECT_LE(run.requests, 3);
  EXPECT_LT(run.bytes, static_cast<std::int64_t>(package_.size()) / 4);
  EXPECT_GT(run.bytes, 300 * 1024);  // the two entries that are not installed
}

TEST_F(PartialUpdate, AnInstalledFileThatDiffersFromThePackagesIsReadFromTheStorage) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"edited by the user", [](const fs::path& root) { test::WriteFile(root / "data/big.bin", Noise(3 * kMiB, 99)); }},
      {"damaged on the disk",
       [](const fs::path& root) {
         std::string bytes = test::ReadFile(root / "data/big.bin");
         bytes[kMiB] ^= 1;
         test::WriteFile(root / "data/big.bin", bytes);
       }},
      {"gone", [](const fs::path& root) { fs::remove(root / "data/big.bin"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder folder;
    SeedOldInstallation(folder.Path());
    c.change(folder.Path());
    const Run run = Update(folder);
    EXPECT_EQ(run.statuses.back(), "Done!");
    EXPECT_EQ(test::ReadFile(folder.Path() / "data/big.bin"), Noise(3 * kMiB, 4));
    EXPECT_GT(run.bytes, static_cast<std::int64_t>(3 * kMiB));
  }
}

// Whatever lets the partial path down, the whole package is read once, and the update ends as a
// whole download would.
TEST_F(PartialUpdate, WhenTheStorageLetsThePartialPathDownTheWholePackageIsReadOnce) {
  const std::map<std::string, std::string> whole = WholeDownloadResult();
  const struct {
    const char* what;
    const char* faults;
  } cases[] = {
      {"the storage ignores Range", R"({"faults": {"ignore_range": true}})"},
      {"a range's bytes do not match the manifest", R"({"faults": {"corrupt_ranges": true}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder folder;
    SeedOldInstallation(folder.Path());
    standin_->Apply(c.faults);
    const Run run = Update(folder);
    standin_->Apply(R"({"faults": {"ignore_range": false, "corrupt_ranges": false}})");
    EXPECT_EQ(run.statuses.back(), "Done!");
    EXPECT_EQ(Tree(folder.Path()), whole);
    EXPECT_TRUE(run.errorBoxes.empty());
    // One whole download after what the partial path read: never a loop.
    EXPECT_LE(run.requests, 4);
  }
}

// The package is replaced after the listing: neither path installs bytes of another revision than
// the one listed, the update is undone, and the next run, with a fresh listing, installs the new one.
TEST_F(PartialUpdate, ARevisionThatChangedAfterTheListingFailsTheUpdateOnceAndTheNextRunTakesTheNewOne) {
  test::TempFolder folder;
  SeedOldInstallation(folder.Path());
  const auto before = Tree(folder.Path());
  const std::string newer = Signed(test::BuildZip(NewEntries(31)));
  const Run run = Update(folder, [&] { Publish(newer); });
  EXPECT_EQ(run.statuses.back(), "Error loading server files.");
  EXPECT_EQ(run.errorBoxes.size(), 1u);
  EXPECT_LE(run.requests, 2);
  auto after = Tree(folder.Path());
  EXPECT_EQ(after, before);

  const Run next = Update(folder);
  EXPECT_EQ(next.statuses.back(), "Done!");
  EXPECT_EQ(test::ReadFile(folder.Path() / "plugins/changed.dll"), Noise(200 * 1024, 31));
}

// A directory and a manifest that disagree are refused from the tail and again from the whole
// package: nothing of it is unpacked.
TEST_F(PartialUpdate, APackageWhoseDirectoryAndManifestDisagreeIsRefusedOnBothPaths) {
  const test::PackageParts parts = test::SplitPackage(package_);
  const struct {
    const char* what;
    std::function<void(test::PackageParts&)> change;
  } cases[] = {
      {"the manifest lists an entry the archive lacks", [](test::PackageParts& p) { p.records.erase(p.records.begin()); }},
      {"the archive has an entry the manifest lacks",
       [](test::PackageParts& p) { p.records.insert(p.records.begin() + 1, p.records[0]); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::PackageParts changed = parts;
    c.change(changed);
    Publish(changed.Join());
    test::TempFolder folder;
    SeedOldInstallation(folder.Path());
    const auto before = Tree(folder.Path());
    const Run run = Update(folder);
    EXPECT_EQ(run.statuses.back(), "Error loading server files.");
    EXPECT_EQ(run.errorBoxes, std::vector<std::string>{"The update package does not match its signature."});
    EXPECT_EQ(Tree(folder.Path()), before);
  }
}

// A whole download cut off (the connection keeps breaking) is kept; the next run continues it when
// the listing names the same revision, and starts over when the package was replaced meanwhile.
TEST_F(PartialUpdate, AWholeDownloadCutOffIsContinuedOnlyForTheSameRevision) {
  // Nothing of this package is installed, so the whole of it is read.
  std::vector<test::FixtureEntry> entries = NewEntries();
  entries.push_back({.name = "ZuRa program 1.25/data/huge.bin", .content = Noise(10 * kMiB, 7)});
  Publish(Signed(test::BuildZip(entries)));
  const std::int64_t size = static_cast<std::int64_t>(package_.size());
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "the package replaced meanwhile" : "the same revision");
    test::TempFolder folder;
    test::WriteFile(folder.Path() / "ZuRa.Updater.exe", "updater");
    standin_->Apply(R"({"faults": {"cut_after": 3145728}})");
    const Run cutOff = Update(folder);
    standin_->Apply(R"({"faults": {"cut_after": -1}})");
    ASSERT_EQ(cutOff.statuses.back(), "Error loading server files.");
    ASSERT_TRUE(fs::exists(folder.Path() / "ZuRa.Updater.download"));
    ASSERT_TRUE(fs::exists(folder.Path() / "ZuRa.Updater.download.state"));
    if (replaced) {
      entries.back().content = Noise(10 * kMiB, 8);
      Publish(Signed(test::BuildZip(entries)));
    }

    const Run next = Update(folder);
    EXPECT_EQ(next.statuses.back(), "Done!");
    EXPECT_EQ(test::ReadFile(folder.Path() / "data/huge.bin"), entries.back().content);
    if (replaced) {
      EXPECT_GE(next.bytes, static_cast<std::int64_t>(package_.size()));
    } else {
      // Three attempts of 3 MiB each were kept as two whole blocks: 8 MiB need not come again.
      // The tail comes first, in a request of its own, to check the package before the rest.
      EXPECT_EQ(next.bytes, size - static_cast<std::int64_t>(8 * kMiB) + static_cast<std::int64_t>(update::kTailRead));
      EXPECT_EQ(next.requests, 2);
    }
    // Nothing of the download outlives the update.
    EXPECT_FALSE(fs::exists(folder.Path() / "ZuRa.Updater.download"));
    EXPECT_FALSE(fs::exists(folder.Path() / "ZuRa.Updater.download.state"));
  }
}

}  // namespace
}  // namespace zura
