// A whole pass with an update due, on real folders: the package comes from a storage double, the
// boxes are answered through the headless toolkit.

#include "update/check_and_install.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/fs.h"
#include "platform/headless/headless_ui.h"
#include "platform/signature.h"
#include "tests/update/package_fixtures.h"
#include "tests/update/pass_test_host.h"
#include "tests/zip/zip_builder.h"
#include "update/package/package_signature.h"
#include "util/ini_file.h"

namespace zura {
namespace {

namespace fs = test::fs;
namespace headless = platform::headless;
using platform::ui::DialogResult;

// The name carries version 1.25, newer than the 1,20 of the seeded record, and that makes an
// update due.
constexpr const char* kPackage = "ZuRa program 1.25.zip";

// An installed program at version 1,20.
void SeedProgramFolder(const fs::path& root) {
  test::WriteFile(root / "ZuRa program.exe", "old program");
  test::WriteFile(root / "ZuRa.Updater.exe", "updater");
  // The record writes versions with a comma and package names with a dot, so 1,20 here is compared
  // with 1.25 there.
  test::WriteFile(root / "ZuRa.Updater.inf", "[Program]\r\nInstalled Version=1,20\r\n\r\n");
  // The last line has no line break on purpose: a file rewritten from the links list ends in one,
  // so the two can be told apart.
  test::WriteFile(root / "links.txt", "user line 1\r\nuser line 2");
  fs::create_directories(root / "plugins");
  // No package in these tests contains this file, so it shows what becomes of things the new
  // version does not bring.
  test::WriteFile(root / "plugins" / "old.dll", "old plugin");
}

// Prepares a program folder at version 1,20, one listed package and a links list equal to the
// lines of links.txt. SetUp lists the package by name only: a test has to put its bytes into
// host_.storage.contents before it calls Run(), or the download fails.
class InstallPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    SeedProgramFolder(Root());
    host_.storage.SetRoot({test::FileItem(kPackage)});
    links_.Lines = {"user line 1", "user line 2"};
  }

  fs::path Root() const { return folder_.Path(); }
  void Run() { RunCheckAndInstall(host_, pass_); }

  // The program folder apart from backups, as a person would compare it.
  std::map<std::string, std::string> Installed() {
    std::map<std::string, std::string> tree = test::FolderContents(Root());
    std::erase_if(tree, [](const auto& item) { return item.first.starts_with("Backup.[v."); });
    // "Last Check" is stamped at every check.
    tree.erase("ZuRa.Updater.inf");
    return tree;
  }

  // Members are constructed in the order they are declared. host_ is built from folder_ and pass_
  // from links_, so each has to stay below the one it takes.
  test::TempFolder folder_;
  test::TestHost host_{folder_};
  TLinksList links_;
  TCheckAndInstallPass pass_{.LinksList = links_};
};

TEST_F(InstallPackage, InstallsFlattensKeepsLinksAndRecordsTheVersion) {
  // The first two entries lie in a folder named like the package without ".zip". That level is
  // dropped on unpacking, so "ZuRa program 1.25/bin/a.dll" arrives as bin/a.dll, while entries
  // outside it keep their paths. The entry data/ has no content and carries the directory
  // attribute 0x10, so it has to arrive as an empty folder.
  host_.storage.contents[kPackage] = test::BuildZip({
      {.name = "ZuRa program 1.25/ZuRa program.exe", .content = "new program"},
      {.name = "ZuRa program 1.25/bin/a.dll", .content = "a"},
      {.name = "data/", .content = "", .externalAttributes = 0x10},
      {.name = "readme.txt", .content = "readme", .method = 0},
      {.name = "links.txt", .content = "from the package"},
  });
  Run();

  EXPECT_EQ(host_.statuses.back(), "Done!");
  EXPECT_EQ(test::ReadFile(Root() / "ZuRa program.exe"), "new program");
  EXPECT_EQ(test::ReadFile(Root() / "bin" / "a.dll"), "a");
  EXPECT_TRUE(fs::is_directory(Root() / "data"));
  EXPECT_EQ(test::ReadFile(Root() / "readme.txt"), "readme");
  // The user's links win over the links.txt in the package: the file is written from the list,
  // with a line break after each line, the last one included.
  EXPECT_EQ(test::ReadFile(Root() / "links.txt"), "user line 1\r\nuser line 2\r\n");
  EXPECT_FALSE(fs::exists(Root() / "ZuRa program 1.25"));
  EXPECT_FALSE(fs::exists(Root() / kPackage));
  EXPECT_FALSE(fs::exists(Root() / "plugins"));  // in the backup now
  // The version comes from the package's name, 1.25, and is stored in the record's own spelling,
  // with a comma.
  EXPECT_EQ(IniFile(host_.RecordPath()).ReadString("Program", "Installed Version", ""), "1,25");
  EXPECT_EQ(host_.launches, 1);
  EXPECT_EQ(host_.CycleTimer().Interval(), 1000u);
  EXPECT_TRUE(host_.CycleTimer().Enabled());
}

// One way for an update to fail before the swap, with what the user is shown for it. The answers
// are given to the dialogs in order; errorBoxes is a count, while messages are compared word for
// word.
struct FailureCase {
  const char* what;
  std::optional<std::string> package;  // nothing: the download fails
  std::vector<headless::DialogAnswer> answers;
  size_t errorBoxes;
  std::vector<std::string> messages;
};

TEST(FailedUpdate, LeavesTheProgramFolderAsItWas) {
  // The given check sum is not the CRC-32 of "b", so the middle entry fails while the ones around
  // it are good. Aborting therefore has to give up a package that is partly sound.
  const std::string goodThenBad = test::BuildZip({
      {.name = "ZuRa program.exe", .content = "new program"},
      {.name = "bin/b.dll", .content = "b", .crc = 0x12345678},
      {.name = "c.txt", .content = "c"},
  });
  const FailureCase cases[] = {
      {"download fails", std::nullopt, {}, 1, {}},
      {"not an archive", "<html>error</html>", {}, 0, {"Exception: Invalid archive file. - Native error: 00035"}},
      {"abort", goodThenBad, {{DialogResult::Abort, std::nullopt}}, 0, {}},
      {"box closed", goodThenBad, {{DialogResult::Closed, std::nullopt}}, 0, {}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own folder and host, so neither leftover files nor recorded messages pass
    // from one to the next.
    test::TempFolder folder;
    test::TestHost host(folder);
    const fs::path root = folder.Path();
    SeedProgramFolder(root);
    const auto before = test::FolderContents(root);
    host.storage.SetRoot({test::FileItem(kPackage)});
    // A package that is listed but has no bytes in the storage is what makes the download fail.
    if (c.package) host.storage.contents[kPackage] = *c.package;
    headless::SetDialogHandler(headless::AnswerInOrder(c.answers));
    TLinksList links;
    TCheckAndInstallPass pass{.ProgramWasRunning = true, .LinksList = links};

    RunCheckAndInstall(host, pass);

    std::map<std::string, std::string> after = test::FolderContents(root);
    // The record was stamped at the check, before the update began.
    EXPECT_EQ(IniFile(host.RecordPath()).ReadString("Program", "Installed Version", ""), "1,20");
    after.erase("ZuRa.Updater.inf");
    auto expected = before;
    // The record leaves both sides because the check changes its time stamp; its version was
    // compared separately above.
    expected.erase("ZuRa.Updater.inf");
    EXPECT_EQ(after, expected);
    // The user hears of each failure in a different way: a failed download opens an error box, a
    // file that is no archive gives a message, and an aborted entry gives neither, since its
    // dialog was already answered.
    EXPECT_EQ(host.errorBoxes.size(), c.errorBoxes);
    EXPECT_EQ(host.messages, c.messages);
    EXPECT_EQ(host.statuses.back(), "Error loading server files.");
    // Every one of these comes before the swap: the program is never stopped for it, and one that
    // does not run is started as after a check that found no update.
    EXPECT_EQ(host.terminations, 0);
    EXPECT_EQ(host.launches, 1);
    EXPECT_TRUE(host.CycleTimer().Enabled());
  }
}

TEST_F(InstallPackage, IgnoreGoesOnWithoutTheEntry) {
  // The damaged entry stands first, so finding c.txt afterwards proves that unpacking went on past
  // it.
  host_.storage.contents[kPackage] = test::BuildZip({
      {.name = "bin/b.dll", .content = "b", .crc = 0x12345678},
      {.name = "c.txt", .content = "c"},
  });
  headless::SetDialogHandler(headless::AnswerInOrder({{DialogResult::Ignore, std::nullopt}}));
  Run();
  EXPECT_EQ(host_.statuses.back(), "Done!");
  // Ignoring an entry must not leave a partly written or damaged file behind under its name.
  EXPECT_FALSE(fs::exists(Root() / "bin" / "b.dll"));
  EXPECT_EQ(test::ReadFile(Root() / "c.txt"), "c");
  // ASSERT ends the test here if the count is wrong, as the next line would otherwise index an
  // empty list. One dialog also means that Ignore is not followed by a second question about the
  // same entry.
  ASSERT_EQ(headless::RecordedDialogs().size(), 1u);
  EXPECT_EQ(headless::RecordedDialogs()[0].buttons, platform::ui::DialogButtons::AbortRetryIgnore);
}

}  // namespace
}  // namespace zura

namespace zura {
namespace {

// Packages signed with a key made for the test, checked against its public key.
TEST(SignedPackage, OnlyAPackageSignedWithTheVendorsKeyIsUnpacked) {
  const platform::EcdsaP256KeyPair vendor = platform::GenerateEcdsaP256KeyPair();
  // A second valid key pair gives a signature that is sound in itself, so that case fails on whose
  // key it is and not on a broken signature.
  const platform::EcdsaP256KeyPair stranger = platform::GenerateEcdsaP256KeyPair();
  const std::string package = test::BuildZip({{.name = "ZuRa program.exe", .content = "new program"}});
  // Every signed case wraps the same archive bytes, which leaves the signature as the one
  // difference between them.
  const auto signedWith = [&](const platform::EcdsaP256KeyPair& key) { return test::SignedBytes(package, key); };

  const struct {
    const char* what;
    std::string package;
    bool installs;
  } cases[] = {
      {"signed by the vendor", signedWith(vendor), true},
      {"unsigned", package, false},
      {"signed by another key", signedWith(stranger), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder folder;
    test::TestHost host(folder);
    SeedProgramFolder(folder.Path());
    const auto before = test::FolderContents(folder.Path());
    // The InstallPackage tests leave this key alone and install unsigned packages; once it is set
    // to the vendor's key, an unsigned package is refused.
    host.packagePublicKey = update::FormatPackagePublicKey(vendor.publicPoint);
    host.storage.SetRoot({test::FileItem(kPackage)});
    host.storage.contents[kPackage] = c.package;
    TLinksList links;
    TCheckAndInstallPass pass{.LinksList = links};

    RunCheckAndInstall(host, pass);

    EXPECT_EQ(test::ReadFile(folder.Path() / "ZuRa program.exe"), c.installs ? "new program" : "old program");
    EXPECT_EQ(host.statuses.back(), c.installs ? "Done!" : "Error loading server files.");
    EXPECT_EQ(host.errorBoxes.size(), c.installs ? 0u : 1u);
    // A refused package must leave no trace, neither a changed program nor a leftover download.
    // The record is left out, being stamped by the check itself.
    if (!c.installs) {
      auto after = test::FolderContents(folder.Path());
      after.erase("ZuRa.Updater.inf");
      auto expected = before;
      expected.erase("ZuRa.Updater.inf");
      EXPECT_EQ(after, expected);
    }
  }
}

}  // namespace
}  // namespace zura

namespace zura {
namespace {

// A package signed with the vendor's key, listed on the storage root, installed over version 1,20.
class ListedPackage : public ::testing::Test {
 protected:
  // The fixture holds no host, because the tests need hosts of different kinds; each test builds
  // its own and sets the vendor's public key on it.
  void SetUp() override { SeedProgramFolder(folder_.Path()); }

  // GoogleTest makes a new fixture object for each test, so the key pair is new each time, and a
  // package must be signed with the vendor_ of the test that installs it.
  const platform::EcdsaP256KeyPair vendor_ = platform::GenerateEcdsaP256KeyPair();
  const std::string package_ = test::BuildZip({{.name = "ZuRa program.exe", .content = "new program"}});
  test::TempFolder folder_;
  TLinksList links_;
  TCheckAndInstallPass pass_{.LinksList = links_};
};

TEST_F(ListedPackage, InstallsAndRecordsTheVersionItWasSignedFor) {
  // The updater reads the name's prefix and extension in any case; the version is what counts.
  for (const char* name : {"ZuRa program 1.25.zip", "ZURA PROGRAM 1.25.ZIP"}) {
    SCOPED_TRACE(name);
    // The fixture's folder would not do for both rounds: after the first its record says 1,25, and
    // the second name carries that same version, which is no longer newer.
    test::TempFolder folder;
    test::TestHost host(folder);
    SeedProgramFolder(folder.Path());
    host.packagePublicKey = update::FormatPackagePublicKey(vendor_.publicPoint);
    host.storage.SetRoot({test::FileItem(name)});
    // No release is passed here, and the helper's default fits version 1.25. ReplayedPackage below
    // passes the release itself in order to create a mismatch.
    host.storage.contents[name] = test::SignedBytes(package_, vendor_);
    TLinksList links;
    TCheckAndInstallPass pass{.LinksList = links};
    RunCheckAndInstall(host, pass);
    EXPECT_EQ(host.errorBoxes, std::vector<std::string>{});
    EXPECT_EQ(host.statuses.back(), "Done!");
    EXPECT_EQ(test::ReadFile(folder.Path() / "ZuRa program.exe"), "new program");
    EXPECT_FALSE(fs::exists(folder.Path() / "ZuRa.Updater.manifest")) << "the manifest stays in the package";
    EXPECT_EQ(IniFile(host.RecordPath()).ReadString("Program", "Installed Version", ""), "1,25");
  }
}

// The signature covers the manifest; an entry's content is held to the manifest as it is
// unpacked. One changed after signing, with a CRC that fits it again, fails like a damaged entry:
// Abort puts the folder back.
TEST_F(ListedPackage, AnEntryChangedAfterSigningFailsAsDamaged) {
  // Method 0 stores the content uncompressed, so it stands in the archive as plain bytes that can
  // be overwritten in place.
  const std::string bytes = test::BuildZip({{.name = "readme.txt", .content = "readme", .method = 0},
                                            {.name = "ZuRa program.exe", .content = "new program", .method = 0}});
  std::string changed = test::SignedBytes(bytes, vendor_);
  test::PackageParts parts = test::SplitPackage(changed);
  // The central directory's second record belongs to "ZuRa program.exe" and tells where that
  // entry's local header begins.
  const std::uint32_t offset = test::ReadLe32(parts.records[1], test::central::kLocalHeaderOffset);
  // A local header has 30 fixed bytes followed by the name, here 16 characters, so the content
  // begins at offset + 46.
  const size_t data = offset + 30 + std::string_view("ZuRa program.exe").size();
  // "evil progrm" is spelled short to have the same 11 bytes as "new program". Sizes and offsets
  // in the archive stay true, and only the content and its check sum differ.
  parts.entries.replace(data, 11, "evil progrm");
  const std::uint32_t crc = test::FixtureCrc32("evil progrm");
  // The CRC stands twice, at byte 14 of the local header and in the central directory. Both are
  // made to fit the new content, so the CRC check passes and only the digest in the signed
  // manifest can reveal the change.
  test::SetLe32(parts.entries, offset + 14, crc);
  test::SetLe32(parts.records[1], test::central::kCrc, crc);

  test::TestHost host(folder_);
  auto before = test::FolderContents(folder_.Path());
  before.erase("ZuRa.Updater.inf");
  host.packagePublicKey = update::FormatPackagePublicKey(vendor_.publicPoint);
  host.storage.SetRoot({test::FileItem(kPackage)});
  host.storage.contents[kPackage] = parts.Join();
  headless::SetDialogHandler(headless::AnswerInOrder({{DialogResult::Abort, std::nullopt}}));

  RunCheckAndInstall(host, pass_);

  // No error box, because the signature over the untouched manifest still holds; the failure
  // appears later, at the entry, and is reported through the dialog.
  EXPECT_EQ(host.errorBoxes, std::vector<std::string>{});
  ASSERT_EQ(headless::RecordedDialogs().size(), 1u);
  EXPECT_EQ(headless::RecordedDialogs()[0].text,
            "Invalid size or check sum of file or unsupported compression format - Native error: 00008. File "
            "processing error, possibly disk is full");
  EXPECT_EQ(host.statuses.back(), "Error loading server files.");
  auto after = test::FolderContents(folder_.Path());
  after.erase("ZuRa.Updater.inf");
  EXPECT_EQ(after, before);
}

// Whoever can write to the storage can post any package the vendor ever signed, under any name,
// or change its bytes: each is refused with its own message and the folder is put back.
TEST(ReplayedPackage, IsRefusedAndTheFolderPutBack) {
  const platform::EcdsaP256KeyPair vendor = platform::GenerateEcdsaP256KeyPair();
  const std::string bytes = test::BuildZip({{.name = "ZuRa program.exe", .content = "replayed program"}});
  // Signs the same archive for a chosen product and version, so the cases can set the release in
  // the signature against the name in the listing.
  const auto signedFor = [&](const update::PackageRelease& release) { return test::SignedBytes(bytes, vendor, release); };
  // Version 1.21 is newer than the installed 1,20 and properly signed; what makes it wrong in the
  // cases below is the name it is listed under.
  const std::string for121 = signedFor({"ZuRa program", "1.21"});
  const std::string for130 = signedFor({"ZuRa program", "1.30"});
  std::string manifestChanged = for130;
  // Flipping the lowest bit changes the byte whatever it holds, so the case does not depend on the
  // digest's value.
  manifestChanged[test::ManifestTextOffset(for130) + 20] ^= 0x01;  // a digit of the first digest
  // An entry in the directory that the manifest does not list, whose bytes are the program's.
  test::PackageParts withExtraEntry = test::SplitPackage(for130);
  // The copied record keeps its local header offset, so it still points to the program's bytes.
  // Replacing "ZuRa" by "Evil" keeps the name's length, and the record stays well formed as "Evil
  // program.exe".
  std::string extraRecord = withExtraEntry.records[0];
  extraRecord.replace(test::central::kName, 4, "Evil");
  withExtraEntry.records.insert(withExtraEntry.records.begin() + 1, extraRecord);
  // The earlier formats: the signature comment of the bytes alone, then of the release and bytes.
  std::string firstFormat = for130;
  // The eight-byte format mark begins 132 bytes before the end of the package. The replacement is
  // equally long, so nothing else moves and the mark alone decides the answer.
  firstFormat.replace(firstFormat.size() - 132, 8, "ZURASIG1");
  std::string secondFormat = for130;
  secondFormat.replace(secondFormat.size() - 132, 8, "ZURASIG2");

  const struct {
    const char* what;
    // The name the storage claims for the package, which may contradict the release inside its
    // signature.
    const char* listedName;
    std::string package;
    const char* message;
  } cases[] = {
      {"1.21 listed as 1.30", "ZuRa program 1.30.zip", for121, "The update package was signed for another release."},
      {"1.21 listed as 9999", "ZuRa program 9999.zip", for121, "The update package was signed for another release."},
      {"1.21 listed as 1.30 with a text extension", "ZuRa program 1.30.txt", for121,
       "The update package was signed for another release."},
      {"1.21 listed without the program's name", "setup.zip", for121,
       "The update package was signed for another release."},
      {"another product", "ZuRa program 1.30.zip", signedFor({"ZuRa viewer", "1.30"}),
       "The update package was signed for another product."},
      {"the first format", "ZuRa program 1.30.zip", firstFormat,
       "The update package is signed in an old format that this updater does not accept."},
      {"the second format", "ZuRa program 1.30.zip", secondFormat,
       "The update package is signed in an old format that this updater does not accept."},
      {"the manifest changed", "ZuRa program 1.30.zip", manifestChanged,
       "The update package does not match its signature."},
      {"an entry the manifest does not list", "ZuRa program 1.30.zip", withExtraEntry.Join(),
       "The update package does not match its signature."},
      {"unsigned", "ZuRa program 1.30.zip", bytes, "The update package is not signed by the vendor."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder folder;
    test::TestHost host(folder);
    SeedProgramFolder(folder.Path());
    // No record: any listed version is an update, so only the signature stands in the way.
    if (std::string(c.listedName) == "setup.zip") fs::remove(folder.Path() / "ZuRa.Updater.inf");
    auto before = test::FolderContents(folder.Path());
    // Erasing a key that is not there does nothing, so this also suits the setup.zip case, whose
    // record was removed above.
    before.erase("ZuRa.Updater.inf");
    host.packagePublicKey = update::FormatPackagePublicKey(vendor.publicPoint);
    host.storage.SetRoot({test::FileItem(c.listedName)});
    host.storage.contents[c.listedName] = c.package;
    TLinksList links;
    TCheckAndInstallPass pass{.LinksList = links};

    RunCheckAndInstall(host, pass);

    // Comparing the whole list demands exactly one box with exactly this text, so a package
    // refused for the wrong reason fails the test too.
    EXPECT_EQ(host.errorBoxes, std::vector<std::string>{c.message});
    EXPECT_EQ(host.statuses.back(), "Error loading server files.");
    auto after = test::FolderContents(folder.Path());
    // The setup.zip case starts without a record, so there is no earlier version that could have
    // been kept.
    if (std::string(c.listedName) != "setup.zip") {
      EXPECT_EQ(IniFile(host.RecordPath()).ReadString("Program", "Installed Version", ""), "1,20");
    }
    after.erase("ZuRa.Updater.inf");
    EXPECT_EQ(after, before);
  }
}

// The listed name is the storage's word: one that is not a plain file name reaches no path, and
// the pass ends as for a root without a package, with or without a record.
TEST(ListedName, ThatIsNoPlainFileNameTouchesNothing) {
  const std::string package = test::BuildZip({{.name = "ZuRa program.exe", .content = "new program"}});
  // The names cover climbing out of the folder with either slash, a path to a file inside it, a
  // device name, a trailing dot, a control character, a drive prefix and the parent folder itself.
  const char* const names[] = {"..\\evil.zip",           "../evil.zip", "a\\b", "CON.zip", "ZuRa program 1.30.zip.",
                               "ZuRa program\t1.30.zip", "C:evil.zip",  ".."};
  // With a record, a name could also be passed over because its version is not newer. Without one
  // any listed version counts as an update, so the name itself has to be what stops it.
  for (const bool withRecord : {true, false}) {
    for (const char* name : names) {
      SCOPED_TRACE(std::string(name) + (withRecord ? ", with a record" : ", without a record"));
      // The program folder lies one level down, so a name that climbs out of it still lands inside
      // the watched tree.
      test::TempFolder outer;
      fs::create_directories(outer.Path() / "program" / "a");
      // This file and a/b below stand exactly where "..\evil.zip" and "a\b" would lead.
      // Overwriting or deleting either one shows up in the comparison.
      test::WriteFile(outer.Path() / "evil.zip", "a file beside the program folder");
      test::WriteFile(outer.Path() / "program" / "a" / "b", "a file inside it");
      SeedProgramFolder(outer.Path() / "program");
      if (!withRecord) fs::remove(outer.Path() / "program" / "ZuRa.Updater.inf");
      const auto before = test::FolderContents(outer.Path());

      // Moves the updater into the nested program folder, while the storage double and the
      // recorded results stay those of TestHost.
      struct NestedHost : test::TestHost {
        // The base part is constructed before program_, and a virtual call made from a base
        // constructor does not reach these overrides, so they run only once the path is set.
        NestedHost(const test::TempFolder& folder) : TestHost(folder), program_(folder.CorePath() + "\\program\\") {}
        std::string UpdaterFolder() const override { return program_; }
        std::string UpdaterExePath() const override { return program_ + "ZuRa.Updater.exe"; }
        std::string program_;
      } host(outer);
      host.storage.SetRoot({test::FileItem(name)});
      host.storage.contents[name] = package;
      TLinksList links;
      TCheckAndInstallPass pass{.LinksList = links};

      RunCheckAndInstall(host, pass);

      auto after = test::FolderContents(outer.Path());
      if (withRecord) {
        EXPECT_EQ(IniFile(host.UpdaterFolder() + "ZuRa.Updater.inf").ReadString("Program", "Installed Version", ""),
                  "1,20");
        after.erase("program/ZuRa.Updater.inf");
        auto expected = before;
        expected.erase("program/ZuRa.Updater.inf");
        EXPECT_EQ(after, expected);
      } else {
        // Without a record the whole tree is compared, nothing left out: the pass must not create
        // a record either.
        EXPECT_EQ(after, before);
      }
      EXPECT_EQ(host.statuses.back(), "Error loading server files.");
      // The status line alone reports the outcome, with neither an error box nor a message.
      EXPECT_TRUE(host.errorBoxes.empty());
      EXPECT_TRUE(host.messages.empty());
      EXPECT_EQ(host.terminations, 0);
      EXPECT_EQ(host.launches, 1);
    }
  }
}

// Another program swaps the package after its check: the unpacking reads the package that was
// checked, through the handle the check used.
TEST_F(ListedPackage, SwappedAfterItsCheckIsNotUnpacked) {
  // PackageChecked is called between the check of the package and its unpacking, which is the
  // moment at which the file is exchanged here.
  struct SwappingHost : test::TestHost {
    using TestHost::TestHost;
    void PackageChecked(const std::string& packageFile) override {
      checked = packageFile;
      const std::string swapped = packageFile + ".swap";
      test::WriteFile(test::FromCorePath(swapped), evil);
      // A system may refuse to replace a file that is held open. The fallback then tries to delete
      // the package along with the unused swap file, so the name is disturbed in another way; the
      // expectations below hold for either course.
      if (!platform::RenameFileReplacing(swapped, packageFile)) {
        platform::DeleteSingleFile(swapped);
        platform::DeleteSingleFile(packageFile);
      }
    }
    std::string evil;
    std::string checked;
  } host(folder_);
  host.evil =
      test::BuildZip({{.name = "ZuRa program.exe", .content = "evil program"}, {.name = "evil.dll", .content = "x"}});
  host.packagePublicKey = update::FormatPackagePublicKey(vendor_.publicPoint);
  host.storage.SetRoot({test::FileItem("ZuRa program 1.25.zip")});
  host.storage.contents["ZuRa program 1.25.zip"] = test::SignedBytes(package_, vendor_);

  RunCheckAndInstall(host, pass_);

  // Proves that the hook really ran, as the rest would also pass without any exchange. It shows
  // too that the download is kept under a fixed name and not under the listed one.
  EXPECT_EQ(host.checked, folder_.CorePath() + "\\ZuRa.Updater.package");
  EXPECT_EQ(host.statuses.back(), "Done!");
  EXPECT_EQ(test::ReadFile(folder_.Path() / "ZuRa program.exe"), "new program");
  EXPECT_FALSE(fs::exists(folder_.Path() / "evil.dll"));
  // The package's name is cleared at the end even if the exchange put another file there.
  EXPECT_FALSE(fs::exists(folder_.Path() / "ZuRa.Updater.package"));
}

}  // namespace
}  // namespace zura
