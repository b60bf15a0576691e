// A signed package checked from its tail alone, as the updater will hold it when it fetches only
// the package's last bytes: what the check reads, the range a caller must fetch, and an unpacking
// whose content comes from installed copies. And whatever a change the check lets through, the
// unpacking writes nothing that the vendor did not sign.

#include "update/package/signed_package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/support/test_support.h"
#include "tests/update/package_fixtures.h"
#include "zip/unpack.h"

namespace zura::update {
namespace {

namespace fs = std::filesystem;
using test::StoredFixtureEntry;

const PackageRelease kRelease{"ZuRa program", "1.25"};

// The package's bytes from tailStart on; every byte before reads as zero, as in a file of which
// only the tail was fetched. Remembers whether anything before the tail was read.
class TailOnlySource final : public zip::ArchiveSource {
 public:
  TailOnlySource(std::string_view bytes, std::uint64_t tailStart) : bytes_(bytes), tailStart_(tailStart) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  size_t ReadAt(std::uint64_t offset, void* buffer, size_t size) const override {
    if (offset >= bytes_.size()) return 0;
    const size_t count = static_cast<size_t>(std::min<std::uint64_t>(size, bytes_.size() - offset));
    if (count > 0 && offset < tailStart_) readBeforeTail_ = true;
    auto* out = static_cast<char*>(buffer);
    for (size_t i = 0; i < count; ++i) out[i] = offset + i < tailStart_ ? '\0' : bytes_[offset + i];
    return count;
  }
  bool ReadBeforeTail() const { return readBeforeTail_; }

 private:
  std::string_view bytes_;
  std::uint64_t tailStart_;
  mutable bool readBeforeTail_ = false;
};

// Ignores every failed entry and names the local copies the test gives.
class IgnoringQuestions final : public zip::UnpackQuestions {
 public:
  std::map<std::string, std::string> localCopies;
  zip::FailureAnswer AskEntryFailure(const std::string&) override { return zip::FailureAnswer::Ignore; }
  std::optional<std::string> AskPassword(const std::string&, const std::string&) override { return std::nullopt; }
  std::optional<std::string> LocalCopyOf(const zip::ZipEntry& entry) override {
    const auto found = localCopies.find(entry.name);
    return found == localCopies.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
};

// Every file below the folder with its content, folders as "/".
std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    tree[fs::relative(item.path(), folder).generic_string()] = item.is_directory() ? "/" : test::ReadFile(item.path());
  }
  return tree;
}

class SignedPackageTest : public testing::Test {
 protected:
  std::string Signed(const std::vector<StoredFixtureEntry>& entries) {
    const fs::path path = folder_.Path() / "package.zip";
    test::WriteFile(path, test::MakeStoredZip(entries).bytes);
    SignPackage(test::ToCorePath(path), key_, kRelease);
    return test::ReadFile(path);
  }
  zip::UnpackResult Unpack(const zip::ArchiveSource& source, const fs::path& out, const SignedPackage& package,
                           IgnoringQuestions& questions) {
    fs::remove_all(out);
    fs::create_directories(out);
    const std::vector<zip::ExpectedEntry> expected = ExpectedEntriesOf(package.manifest);
    return zip::Unpack(source, test::ToCorePath(out), questions,
                       {.reservedName = std::string(kPackageManifestName), .expectedEntries = &expected});
  }

  test::TempFolder folder_;
  const platform::EcdsaP256KeyPair key_ = test::SigningKeyFromResource("TEST_SIGNING_KEY");
  const std::string publicKey_ = FormatPackagePublicKey(key_.publicPoint);
};

TEST_F(SignedPackageTest, TheTailAloneIsCheckedAndLocalCopiesFillInTheRest) {
  std::string program(256 * 1024, '\0');
  for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::vector<StoredFixtureEntry> entries = {
      {"ZuRa program.exe", program}, {"data/", "", 0x10}, {"data/readme.txt", "Read me.\r\n"}};
  const std::string bytes = Signed(entries);
  const size_t manifestHeader = test::ManifestTextOffset(bytes) - 21 - 30;

  // The last 64 KiB tell where the part to fetch begins: the manifest's local header.
  const std::string_view lastBytes = std::string_view(bytes).substr(bytes.size() - 65536);
  const std::optional<ByteRange> tail = SignedPackageTail(lastBytes, bytes.size());
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(*tail, (ByteRange{manifestHeader, bytes.size() - manifestHeader}));
  EXPECT_EQ(SignedPackageTail(bytes, bytes.size()), tail) << "the whole file";
  EXPECT_EQ(SignedPackageTail(lastBytes.substr(lastBytes.size() - 200), bytes.size()), std::nullopt)
      << "too few bytes to hold the manifest's record";
  const std::string plain = test::MakeStoredZip(entries).bytes;
  EXPECT_EQ(SignedPackageTail(plain, plain.size()), std::nullopt) << "unsigned";

  const TailOnlySource source(bytes, tail->offset);
  const SignedPackage package = VerifySignedPackage(source, "package.zip", publicKey_, kRelease);
  EXPECT_FALSE(source.ReadBeforeTail());
  EXPECT_EQ(package.tailStart, tail->offset);
  EXPECT_EQ(package.release, kRelease);
  ASSERT_EQ(package.entries.size(), 3u);
  ASSERT_EQ(package.manifest.entries.size(), 3u);
  EXPECT_EQ(package.entries[0].name, "ZuRa program.exe");
  EXPECT_EQ(package.entries[2].name, "data\\readme.txt");
  EXPECT_EQ(package.manifest.entries[0].sha256, platform::Sha256::Of(program));
  // One byte fewer of the tail, and the check cannot be made.
  EXPECT_THROW(CheckSignedPackage(TailOnlySource(bytes, tail->offset + 1), "package.zip", publicKey_),
               PackageSignatureError);

  // The installed files stand in for the entries' bytes, which the source does not hold.
  const fs::path installed = folder_.Path() / "installed";
  fs::create_directories(installed);
  test::WriteFile(installed / "program", program);
  test::WriteFile(installed / "readme", "Read me.\r\n");
  IgnoringQuestions questions;
  questions.localCopies = {{"ZuRa program.exe", test::ToCorePath(installed / "program")},
                           {"data\\readme.txt", test::ToCorePath(installed / "readme")}};
  const fs::path out = folder_.Path() / "out";
  const zip::UnpackResult result = Unpack(source, out, package, questions);
  EXPECT_EQ(result.outcome, zip::UnpackOutcome::Completed);
  EXPECT_TRUE(result.NotExtracted().empty());
  EXPECT_EQ(Tree(out), (std::map<std::string, std::string>{
                           {"ZuRa program.exe", program}, {"data", "/"}, {"data/readme.txt", "Read me.\r\n"}}));

  // An installed file that changed since is refused, and without copies nothing but the folder
  // comes from the zeros.
  test::WriteFile(installed / "readme", "Read me!\r\n");
  const zip::UnpackResult changed = Unpack(source, out, package, questions);
  EXPECT_EQ(changed.NotExtracted(), std::vector<std::string>{"data\\readme.txt"});
  questions.localCopies.clear();
  const zip::UnpackResult zeros = Unpack(source, out, package, questions);
  EXPECT_EQ(zeros.NotExtracted(), (std::vector<std::string>{"ZuRa program.exe", "data\\readme.txt"}));
  EXPECT_EQ(Tree(out), (std::map<std::string, std::string>{{"data", "/"}}));
}

// Each byte of a small signed package changed in turn: the change is refused by the check, or
// the unpacking writes only what was signed (or fails the entry). Never another file, another
// content, or a file where a folder was.
TEST_F(SignedPackageTest, AChangeTheCheckLetsThroughNeverChangesWhatIsUnpacked) {
  const std::vector<StoredFixtureEntry> entries = {
      {"a.txt", "first entry"}, {"sub/", "", 0x10}, {"sub/b.txt", "second entry"}};
  const std::string bytes = Signed(entries);
  const std::map<std::string, std::string> signedTree = {
      {"a.txt", "first entry"}, {"sub", "/"}, {"sub/b.txt", "second entry"}};
  const fs::path out = folder_.Path() / "out";
  IgnoringQuestions questions;
  size_t passed = 0;
  for (size_t offset = 0; offset < bytes.size(); ++offset) {
    // The lowest bit of one byte and the highest of the next: small and large changes of a field.
    std::string changed = bytes;
    changed[offset] = static_cast<char>(changed[offset] ^ (offset % 2 == 0 ? 0x01 : 0x80));
    const zip::MemorySource source(changed);
    std::optional<SignedPackage> package;
    try {
      package = CheckSignedPackage(source, "changed.zip", publicKey_);
    } catch (const PackageSignatureError&) {
      continue;
    }
    ++passed;
    Unpack(source, out, *package, questions);
    for (const auto& [name, content] : Tree(out)) {
      const auto expected = signedTree.find(name);
      ASSERT_NE(expected, signedTree.end()) << name << " written after byte " << offset << " changed";
      ASSERT_EQ(content, expected->second) << name << " after byte " << offset << " changed";
    }
  }
  // The entries' own bytes are not the check's: those changes pass it and fail at the unpacking.
  EXPECT_GT(passed, 0u);
}

}  // namespace
}  // namespace zura::update
