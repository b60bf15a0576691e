// A signed package checked from its tail alone, as the updater will hold it when it fetches only
// the package's last bytes: what the check reads, the range a caller must fetch, and an unpacking
// whose content comes from installed copies. And whatever a change the check lets through, the
// unpacking writes nothing that the vendor did not sign.

#include "update/package/signed_package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "storage/cloud_storage.h"
#include "tests/support/test_support.h"
#include "tests/update/package_fixtures.h"
#include "tests/zip/padded_source.h"
#include "update/fetch/checked_tail.h"
#include "update/fetch/partial_download.h"
#include "update/package/package_contents.h"
#include "zip/record_writer.h"
#include "zip/unpack.h"

namespace zura::update {
namespace {

namespace fs = std::filesystem;
using test::PaddedSource;
using test::StoredFixtureEntry;

const PackageRelease kRelease{"ZuRa program", "1.25"};

// The signed package's parts with every offset moved by shift, as if that many bytes preceded it.
test::PackageParts Shifted(test::PackageParts parts, std::uint32_t shift) {
  for (std::string& record : parts.records) {
    test::SetLe32(record, test::central::kLocalHeaderOffset,
                  test::ReadLe32(record, test::central::kLocalHeaderOffset) + shift);
  }
  return parts;
}
// Joined, with the end record's directory offset moved by shift too.
std::string JoinShifted(const test::PackageParts& parts, std::uint32_t shift) {
  std::string bytes = parts.Join();
  const size_t end = bytes.size() - 22 - parts.comment.size();
  test::SetLe32(bytes, end + 16, test::ReadLe32(bytes, end + 16) + shift);
  return bytes;
}

// An item of the storage whose last bytes are the package and whose bytes before them read as
// zeros; notes the longest range asked of it.
class RangeStorage final : public storage::TCloudStorage {
 public:
  explicit RangeStorage(const PaddedSource& package) : package_(package) {}
  void ReadRange(const storage::TCloudItem&, std::uint64_t offset, std::uint64_t length,
                 const storage::TRangeSink& sink, const storage::TProgressSpan&) override {
    longestRange = std::max(longestRange, length);
    std::string block;
    for (std::uint64_t at = offset; at < offset + length; at += block.size()) {
      block.resize(static_cast<size_t>(std::min<std::uint64_t>(64 * 1024, offset + length - at)));
      package_.ReadAt(at, block.data(), block.size());
      sink(block);
    }
  }
  std::uint64_t longestRange = 0;

 protected:
  std::string ServiceName() const override { return "Test"; }

 private:
  const PaddedSource& package_;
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
    return test::SignedBytes(test::MakeStoredZip(entries).bytes, key_, kRelease);
  }
  zip::UnpackResult Unpack(const zip::ArchiveSource& source, const fs::path& out, const SignedPackage& package,
                           IgnoringQuestions& questions) {
    fs::remove_all(out);
    fs::create_directories(out);
    const std::vector<zip::ExpectedEntry> expected = ExpectedEntriesOf(package.manifest);
    return zip::Unpack(
        source, test::ToCorePath(out), questions,
        {.reservedName = std::string(kPackageManifestName), .expectedEntries = &expected, .entries = &package.entries});
  }
  // The package with a manifest and signature in the form the signing tool writes, made without
  // the tool's checks of the entries.
  std::string SignedByHand(const std::vector<StoredFixtureEntry>& entries) {
    test::PackageParts parts = test::SplitPackage(test::MakeStoredZip(entries).bytes);
    PackageManifest manifest;
    for (size_t i = 0; i < entries.size(); ++i) {
      ManifestEntry line;
      line.storedName = entries[i].name;
      line.nameEncoding = entries[i].flags == 0x0800 ? NameEncoding::Utf8 : NameEncoding::Oem;
      line.size = entries[i].data.size();
      line.sha256 = platform::Sha256::Of(entries[i].data);
      line.dosAttributes = static_cast<std::uint8_t>(entries[i].externalAttributes);
      line.dosDate = static_cast<std::uint16_t>(test::ReadLe16(parts.records[i], test::central::kDate));
      line.dosTime = static_cast<std::uint16_t>(test::ReadLe16(parts.records[i], test::central::kTime));
      manifest.entries.push_back(line);
    }
    const std::string text = FormatPackageManifest(manifest);
    const zip::StoredEntry entry{.name = kPackageManifestName,
                                 .data = text,
                                 .dosDate = 0x21,
                                 .dosTime = 0,
                                 .externalAttributes = 0,
                                 .localHeaderOffset = static_cast<std::uint32_t>(parts.entries.size())};
    parts.entries += zip::LocalHeaderOf(entry) + text;
    parts.records.push_back(zip::CentralRecordOf(entry));
    const platform::Sha256Digest message =
        platform::Sha256::Of(SignedPackageMessage(kRelease, platform::Sha256::Of(text)));
    parts.comment = FormatPackageSignatureComment(
        {PackageKeyId(key_.publicPoint), platform::SignEcdsaP256(key_, message), kRelease});
    return parts.Join();
  }

  // The problem the check finds in the package, or nothing when it passes.
  std::optional<SignatureProblem> ProblemOf(const zip::ArchiveSource& source) {
    try {
      CheckSignedPackage(source, "package.zip", publicKey_);
      return std::nullopt;
    } catch (const PackageSignatureError& error) {
      return error.Problem();
    }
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

  const PaddedSource source(bytes.substr(tail->offset), bytes.size());
  const SignedPackage package = VerifySignedPackage(source, "package.zip", publicKey_, kRelease);
  EXPECT_GE(source.lowestOffset, tail->offset) << "read before the tail";
  EXPECT_EQ(package.tailStart, tail->offset);
  EXPECT_EQ(package.release, kRelease);
  ASSERT_EQ(package.entries.size(), 3u);
  ASSERT_EQ(package.manifest.entries.size(), 3u);
  EXPECT_EQ(package.entries[0].name, "ZuRa program.exe");
  EXPECT_EQ(package.entries[2].name, "data\\readme.txt");
  EXPECT_EQ(package.manifest.entries[0].sha256, platform::Sha256::Of(program));
  // One byte fewer of the tail, and the check cannot be made.
  EXPECT_THROW(
      CheckSignedPackage(PaddedSource(bytes.substr(tail->offset + 1), bytes.size()), "package.zip", publicKey_),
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

// Every size the tail declares is held to the file and to the limits before anything is read or
// allocated by it: the end record's directory size, offset and entry counts, the manifest's
// offset, and the tail as a whole.
TEST_F(SignedPackageTest, SizesBeyondTheFileOrTheLimitsAreRefusedUnread) {
  const std::string bytes =
      Signed({{"ZuRa program.exe", std::string(5000, 'x')}, {"data/", "", 0x10}, {"data/readme.txt", "Read me."}});
  const test::PackageParts parts = test::SplitPackage(bytes);
  const size_t end = bytes.size() - 22 - parts.comment.size();
  const auto endField = [&](size_t field, std::uint32_t value, size_t width) {
    std::string changed = bytes;
    if (width == 2) test::SetLe16(changed, end + field, value);
    if (width == 4) test::SetLe32(changed, end + field, value);
    return changed;
  };
  const auto manifestOffset = [&](std::uint32_t offset) {
    test::PackageParts changed = parts;
    test::SetLe32(changed.records.back(), test::central::kLocalHeaderOffset, offset);
    return changed.Join();
  };
  // A file of 100 MiB with the package at its end: everything shifted, as the vendor's tool would
  // have written it there.
  constexpr std::uint64_t kLarge = std::uint64_t{100} << 20;
  const auto shift = static_cast<std::uint32_t>(kLarge - bytes.size());
  const std::string atTheEnd = JoinShifted(Shifted(parts, shift), shift);
  std::string largeDirectory = atTheEnd;
  // A directory that ends at the end record and begins 40 MiB before it: beyond the limit.
  const size_t largeEnd = atTheEnd.size() - 22 - parts.comment.size();
  test::SetLe32(largeDirectory, largeEnd + 12, 40u << 20);
  test::SetLe32(largeDirectory, largeEnd + 16, static_cast<std::uint32_t>(shift + largeEnd - (40u << 20)));
  test::PackageParts wholeTail = Shifted(parts, shift);
  test::SetLe32(wholeTail.records.back(), test::central::kLocalHeaderOffset, 0);

  std::string bothCounts = endField(8, 0xFFFE, 2);
  test::SetLe16(bothCounts, end + 10, 0xFFFE);

  const struct {
    const char* what;
    std::string bytes;
    std::uint64_t fileSize;
    bool tailRefused;  // told from the last bytes alone; else only the check counts the records
  } cases[] = {
      {"a directory size beyond the file", endField(12, 0x7FFFFFF0, 4), bytes.size(), true},
      {"a directory offset beyond the file", endField(16, 0xFFFFFF00, 4), bytes.size(), true},
      {"an entry count far beyond the records", endField(8, 0xFFFE, 2), bytes.size(), true},
      {"an entry total far beyond the records", endField(10, 0xFFFE, 2), bytes.size(), true},
      {"both entry counts far beyond the records", bothCounts, bytes.size(), false},
      {"entry counts that differ", endField(10, 5, 2), bytes.size(), true},
      {"a second disk", endField(4, 1, 2), bytes.size(), true},
      {"a manifest offset beyond the file", manifestOffset(0xFFFFFF00), bytes.size(), true},
      {"a directory beyond the limit", largeDirectory, kLarge, true},
      {"a tail beyond the limit", JoinShifted(wholeTail, shift), kLarge, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PaddedSource source(c.bytes, c.fileSize);
    EXPECT_EQ(ProblemOf(source), SignatureProblem::Damaged);
    // Only the end record's place is looked for in the last 64 KiB; nothing the sizes declare is read.
    EXPECT_LE(source.largestRead, 64u * 1024 + 22);
    EXPECT_GE(source.lowestOffset, c.fileSize - std::min<std::uint64_t>(c.fileSize, 65536 + 22 + 65535));
    const std::string lastBytes = c.bytes.substr(c.bytes.size() - std::min<size_t>(c.bytes.size(), 65536));
    if (c.tailRefused) {
      EXPECT_EQ(SignedPackageTail(lastBytes, c.fileSize), std::nullopt);
    }
  }

  // The same package at the end of the large file, its own tail small: taken.
  const PaddedSource large(atTheEnd, kLarge);
  EXPECT_EQ(CheckSignedPackage(large, "package.zip", publicKey_).release, kRelease);
  const std::optional<ByteRange> tail = SignedPackageTail(atTheEnd, kLarge);
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(tail->offset + tail->size, kLarge);
  EXPECT_LE(tail->size, kSignedPackageTailMaxSize);
  EXPECT_LE(large.largestRead, 64u * 1024 + 22);
}

// Reading only what changed, the tail is read by its size on the storage and its own records: a
// tail beyond what a signed package may have is refused before anything is allocated for it.
TEST_F(SignedPackageTest, TheTailReadNeverAsksForMoreThanASignedPackagesTail) {
  const std::string bytes = Signed({{"a.txt", "first entry"}, {"b.txt", "second entry"}});
  const test::PackageParts parts = test::SplitPackage(bytes);
  // Near 4 GiB, as far as the records' 32-bit offsets reach, with the package at its end.
  constexpr std::uint64_t kItemSize = 0xFFFF0000;
  const auto shift = static_cast<std::uint32_t>(kItemSize - bytes.size());
  test::PackageParts whole = Shifted(parts, shift);
  test::SetLe32(whole.records.back(), test::central::kLocalHeaderOffset, 0);

  storage::TCloudItem item;
  item.FileName = "ZuRa program 1.25.zip";
  item.Path = "/" + item.FileName;
  item.Size = static_cast<std::int64_t>(kItemSize);
  item.Rev = "015f3a2b9c0d";
  const std::string pieces = test::ToCorePath(folder_.Path() / "pieces");
  const auto none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };

  const PaddedSource hostile(JoinShifted(whole, shift), kItemSize);
  RangeStorage hostileStorage(hostile);
  EXPECT_THROW(ReadCheckedTail(hostileStorage, item, publicKey_, kRelease), PackageSignatureError);
  EXPECT_LE(hostileStorage.longestRange, kTailRead);

  // The same package with its own small tail is read, entries and all.
  const PaddedSource good(JoinShifted(Shifted(parts, shift), shift), kItemSize);
  RangeStorage goodStorage(good);
  const CheckedTail tail = ReadCheckedTail(goodStorage, item, publicKey_, kRelease);
  const PartialPackage partial = DownloadChangedEntries(goodStorage, item, tail, none, pieces, {});
  EXPECT_EQ(partial.plan.signedPackage.entries.size(), 2u);
  EXPECT_LE(goodStorage.longestRange, kTailRead);
}

// The manifest is the directory's last record as every reader reads the directory, with the
// manifest's name; a record that merely ends in the manifest's record's bytes (its comment) is not.
TEST_F(SignedPackageTest, AManifestRecordHiddenInAnotherRecordIsRefused) {
  const std::string bytes = Signed({{"a.txt", "first entry"}, {"b.txt", "second entry"}});
  test::PackageParts parts = test::SplitPackage(bytes);
  const std::string manifestRecord = parts.records.back();
  // Another name over the manifest's local entry, its comment the manifest's record.
  std::string hiding = manifestRecord.substr(0, test::central::kName) + "evil.exe";
  test::SetLe16(hiding, test::central::kNameSize, 8);
  test::SetLe16(hiding, 32, static_cast<unsigned>(manifestRecord.size()));
  hiding += manifestRecord;
  parts.records.back() = hiding;
  const std::string hidden = parts.Join();
  EXPECT_EQ(ProblemOf(zip::MemorySource(hidden)), SignatureProblem::Damaged);
}

// A local header that says otherwise than its record: the check of the tail cannot see it, but
// zura-tool verify's check of the contents and the updater's unpacking fail that entry.
TEST_F(SignedPackageTest, ALocalHeaderThatDisagreesFailsItsEntry) {
  const std::string bytes = Signed({{"a.txt", "first entry"}, {"b.txt", "second entry"}});
  const size_t b = test::SplitPackage(test::MakeStoredZip({{"a.txt", "first entry"}}).bytes).entries.size();
  const auto changed = [&](size_t field, std::uint32_t value, size_t width) {
    std::string copy = bytes;
    if (width == 1) copy[b + field] = static_cast<char>(value);
    if (width == 2) test::SetLe16(copy, b + field, value);
    if (width == 4) test::SetLe32(copy, b + field, value);
    return copy;
  };
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"the name", changed(30, 'B', 1)},
      {"the method", changed(8, 8, 2)},
      {"the flags", changed(6, 0x0800, 2)},
      {"the compressed size", changed(18, 11, 4)},
      {"the uncompressed size", changed(22, 11, 4)},
      {"the CRC-32", changed(14, 0x12345678, 4)},
  };
  const fs::path out = folder_.Path() / "out";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const zip::MemorySource source(c.bytes);
    const SignedPackage package = CheckSignedPackage(source, "package.zip", publicKey_);
    const std::vector<ContentProblem> problems = CheckPackageContents(source, package);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].name, "b.txt");
    IgnoringQuestions questions;
    const zip::UnpackResult result = Unpack(source, out, package, questions);
    EXPECT_EQ(result.NotExtracted(), std::vector<std::string>{"b.txt"});
    EXPECT_EQ(Tree(out), (std::map<std::string, std::string>{{"a.txt", "first entry"}}));
  }
}

// Names the signing tool refuses to sign: a manifest that lists one is refused by the updater
// even with a good signature (made here without the tool's checks).
TEST_F(SignedPackageTest, NamesWindowsWouldChangeAreRefusedSignedOrNot) {
  const struct {
    const char* what;
    std::vector<StoredFixtureEntry> entries;
  } cases[] = {
      {"a trailing dot", {{"ZuRa.Updater.exe.", "MZ"}}},
      {"a trailing space", {{"data /a.txt", "a"}}},
      {"a device", {{"CON", "c"}}},
      {"a device with an extension", {{"nul.txt", "n"}}},
      {"a numbered device in a folder", {{"com1/a.txt", "a"}}},
      {"a control character", {{"a\x01.txt", "a"}}},
      {"two names that differ in case", {{"Readme.txt", "r"}, {"README.TXT", "R"}}},
      {"the manifest's name in another case", {{"zura.updater.manifest", "m"}}},
      {"OEM bytes beyond ASCII",
       {{"\x81"
         "ber.txt",
         "u"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::ExpectSigningRefused(folder_.Path() / "refused.zip", test::MakeStoredZip(c.entries).bytes, key_,
                               "cannot be signed");
    EXPECT_EQ(ProblemOf(zip::MemorySource(SignedByHand(c.entries))), SignatureProblem::Damaged);
  }
  // Signed by hand as the tool signs, good names pass.
  const std::vector<StoredFixtureEntry> good = {{"readme.txt", "r"}, {"data/", "", 0x10}};
  EXPECT_EQ(CheckSignedPackage(zip::MemorySource(SignedByHand(good)), "package.zip", publicKey_).release, kRelease);
}

}  // namespace
}  // namespace zura::update
