// The new installation built in the staging folder while the installed one stays as it is: the
// package unpacked there, its top folder flattened, the user's links.txt written into it.

#include "update/staging/stage_installation.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/headless/headless_ui.h"
#include "platform/signature.h"
#include "tests/support/test_support.h"
#include "tests/update/package_fixtures.h"
#include "tests/zip/zip_builder.h"
#include "update/package/package_signature.h"
#include "update/staging/flatten_top_folder.h"

namespace zura {
namespace {

namespace fs = test::fs;
namespace headless = platform::headless;
using platform::ui::DialogResult;

// Without ".zip" this is the name of the top folder that gets flattened, so the entry names below
// that begin with "ZuRa program 1.25/" depend on it. Change one and the other has to follow.
constexpr const char* kPackage = "ZuRa program 1.25.zip";

// The temporary folder plays the installed program, and staging builds into a subfolder of it, so
// one test can compare the old and new installations side by side.
class Staging : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dialog handler and the recorded dialogs live outside the fixture, so they are reset
    // before each test to keep one test's answers out of the next.
    headless::ResetHeadlessUi();
    test::WriteFile(Root() / "ZuRa program.exe", "old program");
    fs::create_directories(Root() / "plugins");
    test::WriteFile(Root() / "plugins" / "old.dll", "old plugin");
  }

  fs::path Root() const { return folder_.Path(); }
  fs::path Staged() const { return Root() / "ZuRa.Updater.staging"; }
  std::string ProgramFolder() const { return folder_.CorePath() + "\\"; }

  // A whole download of these bytes, held open as the pass holds it.
  update::FetchedPackage Downloaded(const std::string& bytes,
                                    std::optional<update::SignedPackage> signedPackage = std::nullopt) {
    // Each call writes the same path, so the loops below let one package go out of scope before
    // they make the next.
    const fs::path file = Root() / "ZuRa.Updater.package";
    test::WriteFile(file, bytes);
    return update::FetchedPackage::Whole(platform::ReadOnlyFile::OpenExisting(test::ToCorePath(file)),
                                         std::move(signedPackage));
  }

  // The request is built anew on each call, so a test changes links_ first and then stages.
  StagingOutcome Stage(const update::FetchedPackage& package) {
    const StagingRequest request{
        .programFolder = ProgramFolder(), .packageFileName = kPackage, .links = links_, .caption = "Zura"};
    return StageInstallation(request, package, [this](const std::string& text) { messages_.push_back(text); });
  }

  test::TempFolder folder_;
  TLinksList links_;
  std::vector<std::string> messages_;
};

TEST_F(Staging, FlattensTheSameNamedTopFolderAndTheRootsOwnEntryStays) {
  const fs::path top = Root() / "ZuRa program 1.25";
  fs::create_directories(top / "bin" / "deep");
  test::WriteFile(top / "bin" / "deep" / "a.dll", "a");
  test::WriteFile(top / "ZuRa program.exe", "new program");
  test::WriteFile(top / "readme.txt", "inner readme");
  test::WriteFile(Root() / "readme.txt", "outer readme");
  // This test flattens the root itself, not a staging folder. The installed program goes first,
  // which leaves readme.txt as the one name found both in the root and in the top folder.
  fs::remove(Root() / "ZuRa program.exe");
  fs::remove_all(Root() / "plugins");

  // The entries are listed relative to the folder, with backslashes, and include the root's own
  // readme.txt.
  EXPECT_TRUE(FlattenTopFolder(ProgramFolder(), kPackage,
                               {"ZuRa program 1.25\\bin\\deep\\a.dll", "ZuRa program 1.25\\ZuRa program.exe",
                                "ZuRa program 1.25\\readme.txt", "readme.txt"}));

  EXPECT_FALSE(fs::exists(top));
  EXPECT_EQ(test::ReadFile(Root() / "bin" / "deep" / "a.dll"), "a");
  EXPECT_EQ(test::ReadFile(Root() / "ZuRa program.exe"), "new program");
  // On a clash the root's file wins, and the inner one disappears with the top folder.
  EXPECT_EQ(test::ReadFile(Root() / "readme.txt"), "outer readme");
}

TEST_F(Staging, LeavesATopFolderOfAnotherNameAlone) {
  fs::create_directories(Root() / "ZuRa program 1.24" / "bin");
  // Finding nothing to flatten counts as success, not failure.
  EXPECT_TRUE(FlattenTopFolder(ProgramFolder(), kPackage, {"ZuRa program 1.24\\bin\\"}));
  EXPECT_TRUE(fs::exists(Root() / "ZuRa program 1.24" / "bin"));
  EXPECT_FALSE(fs::exists(Root() / "bin"));
}

TEST_F(Staging, BuildsTheNewInstallationBesideTheOldOneWhichStaysAsItWas) {
  links_.Lines = {"user line"};
  // Two entries lie under the top folder and two beside it, so flattening has to merge both into
  // one tree.
  const update::FetchedPackage package = Downloaded(test::BuildZip({
      {.name = "ZuRa program 1.25/ZuRa program.exe", .content = "new program"},
      {.name = "ZuRa program 1.25/plugins/new.dll", .content = "new plugin"},
      {.name = "data/", .content = "", .externalAttributes = 0x10},
      {.name = "links.txt", .content = "from the package"},
  }));

  EXPECT_EQ(Stage(package), StagingOutcome::Staged);

  EXPECT_EQ(test::ReadFile(Staged() / "ZuRa program.exe"), "new program");
  EXPECT_EQ(test::ReadFile(Staged() / "plugins" / "new.dll"), "new plugin");
  // An entry without content whose name ends in a slash still becomes a folder.
  EXPECT_TRUE(fs::is_directory(Staged() / "data"));
  EXPECT_EQ(test::ReadFile(Staged() / "links.txt"), "user line\r\n");
  EXPECT_FALSE(fs::exists(Staged() / "ZuRa program 1.25"));
  EXPECT_EQ(test::ReadFile(Root() / "ZuRa program.exe"), "old program");
  EXPECT_EQ(test::ReadFile(Root() / "plugins" / "old.dll"), "old plugin");
  EXPECT_FALSE(fs::exists(Root() / "plugins" / "new.dll"));
}

TEST_F(Staging, WritesTheLinesInTheirEncodingEachEndedByCrLfAndNoLinesLeaveThePackagesCopy) {
  // The UTF-16 text needs its length spelled out because its zero bytes would otherwise end the
  // string: 2 bytes of mark plus 17 characters of 2 bytes each make 36.
  const struct {
    std::vector<std::string> lines;
    TextEncoding encoding;
    std::string expected;
  } cases[] = {
      {{"one", "two", "three"}, TextEncoding::Ansi, "one\r\ntwo\r\nthree\r\n"},
      {{"one", "two", "three"}, TextEncoding::Utf8WithBom, "\xEF\xBB\xBFone\r\ntwo\r\nthree\r\n"},
      {{"one", "two", "three"},
       TextEncoding::Utf16LeWithBom,
       std::string("\xFF\xFEo\0n\0e\0\r\0\n\0t\0w\0o\0\r\0\n\0t\0h\0r\0e\0e\0\r\0\n\0", 36)},
      {{}, TextEncoding::Ansi, "from the package\r\n"},
  };
  for (const auto& c : cases) {
    links_.Lines = c.lines;
    links_.Encoding = c.encoding;
    const update::FetchedPackage package =
        Downloaded(test::BuildZip({{.name = "links.txt", .content = "from the package\r\n"}}));
    // The folder staged by one case is still there when the next begins, so staging must replace
    // it. Lines left over from the third case would fail the last one, which expects the package's
    // own text.
    ASSERT_EQ(Stage(package), StagingOutcome::Staged);
    EXPECT_EQ(test::ReadFile(Staged() / "links.txt"), c.expected);
  }
}

// A build made to accept unsigned packages keeps the installed file of an entry left out.
TEST_F(Staging, AnUnsignedEntryLeftOutKeepsACopyOfTheInstalledFile) {
  headless::SetDialogHandler(headless::AnswerInOrder({{DialogResult::Ignore, std::nullopt}}));
  // The stated CRC does not fit the content, which raises the question that Ignore answers.
  const update::FetchedPackage package = Downloaded(test::BuildZip({
      {.name = "ZuRa program 1.25/plugins/old.dll", .content = "damaged", .crc = 0x12345678},
      {.name = "ZuRa program 1.25/ZuRa program.exe", .content = "new program"},
  }));

  EXPECT_EQ(Stage(package), StagingOutcome::Staged);

  // The installed copy is found by the flattened path, plugins\old.dll, not by the entry's full
  // name in the package.
  EXPECT_EQ(test::ReadFile(Staged() / "plugins" / "old.dll"), "old plugin");
  EXPECT_EQ(test::ReadFile(Staged() / "ZuRa program.exe"), "new program");
  EXPECT_EQ(test::ReadFile(Root() / "plugins" / "old.dll"), "old plugin");
}

// Signed packages: every entry the vendor signed must be there, whatever the answer.
class SignedStaging : public Staging {
 protected:
  // The order matters: the signature is checked on the intact bytes and only then are they
  // changed. The file on disk therefore disagrees with an already accepted record, and the
  // mismatch shows up only while unpacking.
  update::FetchedPackage SignedDownload(const std::string& bytes, const std::function<void(std::string&)>& tamper = {}) {
    std::string signedBytes = test::SignedBytes(bytes, vendor_);
    const zip::MemorySource source(signedBytes);
    update::SignedPackage checked =
        update::CheckSignedPackage(source, "package", update::FormatPackagePublicKey(vendor_.publicPoint));
    if (tamper) tamper(signedBytes);
    return Downloaded(signedBytes, std::move(checked));
  }

  const platform::EcdsaP256KeyPair vendor_ = platform::GenerateEcdsaP256KeyPair();
};

TEST_F(SignedStaging, AnEntryThatDoesNotMatchFailsTheUpdateWhateverTheAnswerAndLeavesNothingStaged) {
  for (const DialogResult answer : {DialogResult::Ignore, DialogResult::Abort}) {
    // Resetting inside the loop makes the dialog count below apply to one answer alone.
    headless::ResetHeadlessUi();
    headless::SetDialogHandler(headless::AnswerInOrder({{answer, std::nullopt}}));
    // Method 0 stores the content uncompressed, so its text can be found in the package bytes.
    // Replacing one letter keeps the length, so every offset still holds.
    const update::FetchedPackage package = SignedDownload(
        test::BuildZip({{.name = "ZuRa program.exe", .content = "new program", .method = 0}}),
        [](std::string& bytes) { bytes[bytes.find("new program")] = 'N'; });

    EXPECT_EQ(Stage(package), StagingOutcome::Failed);

    // The question is still asked once, but unlike in the unsigned case, Ignore does not let
    // staging go on.
    EXPECT_EQ(headless::RecordedDialogs().size(), 1u);
    EXPECT_FALSE(fs::exists(Staged()));
    EXPECT_EQ(test::ReadFile(Root() / "ZuRa program.exe"), "old program");
  }
}

}  // namespace
}  // namespace zura
