// The vendor's package signature: the comment format, the manifest the signing tool adds, what the
// signature covers, and every way a package can fail the check. The fixtures are small ZIP
// archives written here, so both builds test the same bytes.

#include "update/package/package_signature.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/signature.h"
#include "tests/support/test_support.h"
#include "tests/update/package_fixtures.h"
#include "update/package/package_contents.h"
#include "update/package/package_manifest.h"
#include "update/package/signed_package.h"
#include "zip/archive_source.h"

namespace zura::update {
namespace {

using platform::EcdsaP256KeyPair;
using test::FixtureZip;
using test::Le16;
using test::PackageParts;
using test::StoredFixtureEntry;
using test::TempFolder;
namespace central = test::central;

// ASCII names, a name in UTF-8 ("\xC3\xBC" is "ü") and a folder. A name in the OEM code page is
// ASCII in a signed package: each machine reads other bytes in its own code page.
const std::vector<StoredFixtureEntry> kPackageEntries = {
    {"bin/a.dll", "MZ library bytes"},
    {"readme.txt", "Read me.\r\n"},
    {"docs/\xC3\xBC"
     "ber.txt",
     "about", 0x21, 0x0800},
    {"docs/", "", 0x10},
};
// The lengths 12 and 4 in kCommentSize are those of these two strings, and the ready-made
// signature in the last test covers them too, so a change here has to be carried to both.
const PackageRelease kRelease{"ZuRa program", "1.25"};
// "ZURASIG3", key id and signature, then LF "ZuRa program" LF "1.25".
constexpr size_t kCommentSize = kPackageSignatureHeadSize + 1 + 12 + 1 + 4;

// Signs small archives through files in a temporary folder and turns the outcome of a check into a
// value that can be compared. Packages signed with testKey are expected to pass, since publicKey
// is made from it; otherKey stands for a signer the updater does not accept.
class PackageSignature : public testing::Test {
 protected:
  // Loaded from a resource and not generated, because a signature stored as text in the last test
  // has to verify against this same key on each run.
  const EcdsaP256KeyPair testKey = test::SigningKeyFromResource("TEST_SIGNING_KEY");
  const EcdsaP256KeyPair otherKey = test::SigningKeyFromResource("OTHER_SIGNING_KEY");
  const std::string publicKey = FormatPackagePublicKey(testKey.publicPoint);
  TempFolder folder;

  std::string Write(const std::string& name, const std::string& bytes) {
    test::WriteFile(folder.Path() / name, bytes);
    return test::ToCorePath(folder.Path() / name);
  }
  std::string Read(const std::string& corePath) { return test::ReadFile(test::FromCorePath(corePath)); }

  // The fixture package signed with the given key; its bytes.
  std::string Signed(const std::string& bytes, const EcdsaP256KeyPair& key, const std::string& name = "signed.zip",
                     const PackageRelease& release = kRelease) {
    // SignPackage changes the file in place, so the bytes are written first and read back
    // afterwards. Calls that share a name overwrite each other's file, but the returned bytes stay
    // usable.
    const std::string path = Write(name, bytes);
    SignPackage(path, key, release);
    return Read(path);
  }

  // The problem VerifyPackageSignature finds in these bytes, listed as the expected release, or
  // nothing when they pass.
  std::optional<SignatureProblem> ProblemOf(const std::string& bytes, const std::string& key,
                                            const PackageRelease& expected = kRelease) {
    const std::string path = Write("check.zip", bytes);
    try {
      // Only a PackageSignatureError becomes a result. Another exception, such as a file error,
      // leaves this method and fails the test instead of passing for a signature problem.
      VerifyPackageSignature(platform::ReadOnlyFile::OpenExisting(path), path, key, expected);
      return std::nullopt;
    } catch (const PackageSignatureError& error) {
      return error.Problem();
    }
  }
  std::optional<SignatureProblem> ProblemOf(const std::string& bytes) { return ProblemOf(bytes, publicKey); }
};

TEST_F(PackageSignature, SigningAddsTheManifestLastAndSignsIt) {
  const FixtureZip zip = test::MakeStoredZip(kPackageEntries);
  const std::string signedBytes = Signed(zip.bytes, testKey);

  // The entries are copied as they are; the manifest follows them, the directory gets its record
  // last, and the comment ends the file.
  EXPECT_EQ(signedBytes.substr(0, zip.centralDirectory), zip.bytes.substr(0, zip.centralDirectory));
  const PackageParts parts = test::SplitPackage(signedBytes);
  const PackageParts before = test::SplitPackage(zip.bytes);
  ASSERT_EQ(parts.records.size(), before.records.size() + 1);
  for (size_t i = 0; i < before.records.size(); ++i) EXPECT_EQ(parts.records[i], before.records[i]) << i;
  const std::string& record = parts.records.back();
  // The name is compared with all the rest of the record, so this also shows that no extra field
  // or entry comment follows it.
  EXPECT_EQ(record.substr(central::kName), "ZuRa.Updater.manifest");
  EXPECT_EQ(test::ReadLe16(record, central::kMethod), 0u) << "stored";
  // The manifest's local header starts where the unsigned archive had its central directory,
  // directly after the last copied entry.
  EXPECT_EQ(test::ReadLe32(record, central::kLocalHeaderOffset), zip.centralDirectory);
  EXPECT_EQ(parts.comment.size(), kCommentSize);
  EXPECT_EQ(parts.comment.substr(0, 9), "ZURASIG3 ");
  // The tag and its space take 9 characters, the key id the next 16, and a space ends the head at
  // 26. The signature's 88 base64 characters then run to 114, where the release starts.
  EXPECT_EQ(parts.comment.substr(9, 16), PackageKeyId(testKey.publicPoint));
  EXPECT_EQ(parts.comment.substr(112, 2), "==");  // 64 bytes of signature in base64
  EXPECT_EQ(parts.comment.substr(114), "\nZuRa program\n1.25");

  // The manifest lists every entry in the directory's order, with the SHA-256 of its content.
  const size_t textOffset = test::ManifestTextOffset(signedBytes);
  const std::string text = signedBytes.substr(textOffset, test::ReadLe32(record, central::kUncompressedSize));
  // 30 is the fixed part of a local header and 21 the length of the manifest's name, so the text
  // follows the name directly, with no extra field between them.
  ASSERT_EQ(textOffset + text.size(), zip.centralDirectory + 30 + 21 + text.size());
  const std::optional<PackageManifest> manifest = ParsePackageManifest(text);
  ASSERT_TRUE(manifest.has_value()) << text;
  // The counts are equal, so the manifest does not list itself, although the directory has one
  // record more.
  ASSERT_EQ(manifest->entries.size(), kPackageEntries.size());
  for (size_t i = 0; i < kPackageEntries.size(); ++i) {
    SCOPED_TRACE(kPackageEntries[i].name);
    const ManifestEntry& line = manifest->entries[i];
    EXPECT_EQ(line.storedName, kPackageEntries[i].name);
    // Flag 0x0800 is the ZIP mark for a UTF-8 name. An ASCII name without it is listed as Oem,
    // even though its bytes would be the same in both encodings.
    EXPECT_EQ(line.nameEncoding, kPackageEntries[i].flags == 0x0800 ? NameEncoding::Utf8 : NameEncoding::Oem);
    EXPECT_EQ(line.size, kPackageEntries[i].data.size());
    EXPECT_EQ(line.sha256, platform::Sha256::Of(kPackageEntries[i].data));
    EXPECT_EQ(line.dosAttributes, kPackageEntries[i].externalAttributes);
    // The fixture entries state no date or time, so the expected values come from the directory of
    // the unsigned archive.
    EXPECT_EQ(line.dosDate, test::ReadLe16(before.records[i], central::kDate));
    EXPECT_EQ(line.dosTime, test::ReadLe16(before.records[i], central::kTime));
  }
  // The message is the release and the manifest's digest, in lower-case hex.
  EXPECT_EQ(SignedPackageMessage(kRelease, platform::Sha256::Of("")),
            "ZURASIG3\nZuRa program\n1.25\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n");

  EXPECT_EQ(ProblemOf(signedBytes), std::nullopt);
  // This check takes no expected release: it returns the one the package was signed for, and the
  // caller has to compare it.
  EXPECT_EQ(CheckPackageSignature(Write("check.zip", signedBytes), publicKey), kRelease);
  const std::optional<PackageEnd> end = FindPackageEnd(Write("end.zip", signedBytes));
  ASSERT_TRUE(end.has_value());
  // An end record is 22 bytes without its comment, so it starts that far before the comment that
  // closes the file.
  EXPECT_EQ(end->endRecordOffset, signedBytes.size() - 22 - kCommentSize);
  EXPECT_EQ(end->comment, parts.comment);
}

TEST_F(PackageSignature, SigningAgainReplacesTheManifestAndTheSignature) {
  const FixtureZip plain = test::MakeStoredZip(kPackageEntries);
  // The first signature is made with the other key, so the later check against publicKey can pass
  // only if the second signing really replaced it.
  const std::string once = Signed(plain.bytes, otherKey);
  const std::string path = Write("again.zip", once);
  SignPackage(path, testKey, kRelease);
  const std::string twice = Read(path);
  EXPECT_EQ(twice.size(), once.size());
  // With the comment cut off the files must be identical. Had the old manifest been kept as an
  // ordinary entry, the second one would list it and the archive would grow.
  EXPECT_EQ(twice.substr(0, twice.size() - kCommentSize), once.substr(0, once.size() - kCommentSize))
      << "the same manifest in the same place";
  EXPECT_EQ(ProblemOf(twice), std::nullopt);

  // A comment of the archive's own is replaced; the manifest lists the same entries.
  const FixtureZip commented = test::MakeStoredZip(kPackageEntries, "Built by the vendor's CI, with PK\x05\x06 inside");
  // The archive's own comment contains PK\x05\x06, the mark of an end record. A search backwards
  // from the end of the file meets those four bytes before the real record and must not stop at
  // them.
  const std::string fromCommented = Signed(commented.bytes, testKey, "commented.zip");
  EXPECT_EQ(fromCommented.substr(0, fromCommented.size() - kCommentSize), twice.substr(0, twice.size() - kCommentSize));
  EXPECT_EQ(ProblemOf(fromCommented), std::nullopt);
}

// Every refusal leaves the file as it was.
TEST_F(PackageSignature, SigningRefusesAnArchiveItCannotRepresent) {
  const FixtureZip plain = test::MakeStoredZip(kPackageEntries);
  PackageParts badCrc = test::SplitPackage(plain.bytes);
  // Only the directory's CRC is changed, while the content stays as it was. Signing has to read
  // the entry and compare to notice it.
  test::SetLe32(badCrc.records[1], central::kCrc, 0x12345678);
  PackageParts encrypted = test::SplitPackage(plain.bytes);
  // Bit 0 of the flags marks an entry as encrypted; the content itself is still plain.
  test::SetLe16(encrypted.records[0], central::kFlags, 0x0001);
  PackageParts deflate64 = test::SplitPackage(plain.bytes);
  // Method 9 is Deflate64. The refusal has to come from the method number, since the bytes are in
  // fact stored.
  test::SetLe16(deflate64.records[0], central::kMethod, 9);
  // An entry named like the manifest that is not the manifest of a signed package: not last,
  // or last but deflated.
  std::vector<StoredFixtureEntry> withManifestName = kPackageEntries;
  withManifestName.insert(withManifestName.begin(), {"ZuRa.Updater.manifest", "ZuRa manifest 1\n"});
  std::vector<StoredFixtureEntry> lastManifestName = kPackageEntries;
  lastManifestName.push_back({"ZuRa.Updater.manifest", "ZuRa manifest 1\n"});
  PackageParts deflatedManifest = test::SplitPackage(test::MakeStoredZip(lastManifestName).bytes);
  // Being last is not enough for an entry to be taken as an earlier manifest. This one has the
  // name and the place, but method 8, Deflate, where a manifest is stored.
  test::SetLe16(deflatedManifest.records.back(), central::kMethod, 8);
  PackageParts zip64 = test::SplitPackage(plain.bytes);
  // ZIP numbers are little-endian, so the low 32 bits are written first.
  const auto le64 = [](std::uint64_t value) {
    return test::Le32(static_cast<std::uint32_t>(value)) + test::Le32(static_cast<std::uint32_t>(value >> 32));
  };
  // 44 is the number of bytes after the record's mark and its own size field: two 16-bit versions,
  // two 32-bit disk numbers and four 64-bit values, or 4 + 8 + 32. The two fours count the
  // fixture's entries, so they change with kPackageEntries.
  const std::string zip64Records = std::string("PK\x06\x06", 4) + le64(44) + Le16(45) + Le16(45) + test::Le32(0) +
                                   test::Le32(0) + le64(4) + le64(4) + le64(plain.endRecord - plain.centralDirectory) +
                                   le64(plain.centralDirectory);
  PackageParts emptyName = test::SplitPackage(test::MakeStoredZip({{"", "nameless"}, {"a.txt", "a"}}).bytes);

  const struct {
    const char* what;
    std::string bytes;
    // Part of the expected message. Names appear there with backslashes, so the entry stored as
    // bin/a.dll is looked for as bin\a.dll.
    const char* reason;
  } cases[] = {
      {"not a ZIP archive", "<html>Error 409</html>", "is not a ZIP archive"},
      {"bytes before the archive", "MZ stub" + plain.bytes, "bytes before its first entry"},
      {"a bad CRC", badCrc.Join(), "\"readme.txt\" that cannot be read: Invalid size or check sum"},
      {"an encrypted entry", encrypted.Join(), "\"bin\\a.dll\" that cannot be read: it is encrypted"},
      {"Deflate64", deflate64.Join(), "Deflate64 compression method is not supported"},
      {"the manifest's name first", test::MakeStoredZip(withManifestName).bytes, "named ZuRa.Updater.manifest"},
      {"the manifest's name last, deflated", deflatedManifest.Join(), "named ZuRa.Updater.manifest"},
      {"an entry without a name", emptyName.Join(), "an entry without a name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::ExpectSigningRefused(folder.Path() / "refused.zip", c.bytes, testKey, c.reason);
  }
  // ZIP64 records before the end record.
  const std::string withZip64 = plain.bytes.substr(0, plain.endRecord) + zip64Records + std::string("PK\x06\x07", 4) +
                                test::Le32(0) + test::Le32(static_cast<std::uint32_t>(plain.endRecord)) +
                                test::Le32(0) + test::Le32(1) + plain.bytes.substr(plain.endRecord);
  // The ZIP64 record sits where the end record used to start, and the locator after it points to
  // that offset. The path is kept so that the file can be read again after the refusal.
  const std::string zip64Path = Write("zip64.zip", withZip64);
  EXPECT_THROW(SignPackage(zip64Path, testKey, kRelease), std::runtime_error);
  EXPECT_EQ(Read(zip64Path), withZip64);
  // LF separates the product from the version in the comment, so a version that contains one could
  // not be read back. This is a wrong argument and not a bad archive, hence the other exception
  // type.
  EXPECT_THROW(SignPackage(Write("bad.zip", plain.bytes), testKey, {"ZuRa program", "1.25\n"}), std::invalid_argument);
}

TEST_F(PackageSignature, EachRefusalHasItsMessage) {
  const std::vector<std::pair<SignatureProblem, const char*>> cases = {
      {SignatureProblem::NotSigned, "The update package is not signed by the vendor."},
      {SignatureProblem::OldFormat, "The update package is signed in an old format that this updater does not accept."},
      {SignatureProblem::Damaged, "The update package's signature is damaged."},
      {SignatureProblem::OtherKey, "The update package is signed with a key that this updater does not accept."},
      {SignatureProblem::Mismatch, "The update package does not match its signature."},
      {SignatureProblem::OtherProduct, "The update package was signed for another product."},
      {SignatureProblem::OtherRelease, "The update package was signed for another release."},
      {SignatureProblem::InvalidKey, "The updater's key for checking update packages is not valid."},
  };
  // what() returns a C string, so the texts are compared and not the pointers.
  for (const auto& [problem, message] : cases) EXPECT_STREQ(PackageSignatureError(problem).what(), message);
}

TEST_F(PackageSignature, RefusesUnsignedForeignAndDamagedSignatures) {
  const FixtureZip zip = test::MakeStoredZip(kPackageEntries);
  const std::string good = Signed(zip.bytes, testKey);
  const PackageParts parts = test::SplitPackage(good);
  const std::string& comment = parts.comment;
  // Puts another comment on the signed package and leaves its entries and directory alone, so the
  // result depends on the comment only.
  const auto withComment = [&](const std::string& text) {
    PackageParts changed = parts;
    changed.comment = text;
    return changed.Join();
  };
  std::string garbled = comment;
  // Index 40 lies within the signature, which covers 26 to 113, and '!' is not a base64 character.
  garbled[40] = '!';
  std::string upperKeyId = comment;
  // Characters 9 to 24 are the key id. In upper case it is the same number, yet the check wants
  // the exact lower-case form and reports damage, not another key.
  for (size_t i = 9; i < 25; ++i)
    upperKeyId[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upperKeyId[i])));
  const std::string otherSigned = Signed(zip.bytes, otherKey, "other.zip");
  // From 26 on: the signature and the release, without the tag and key id. Behind our own head it
  // gets past the comparison of key ids and must fail in the verification itself.
  const std::string otherSignature = test::SplitPackage(otherSigned).comment.substr(26);
  // Same key and same release but other content, so the manifest's digest differs and this
  // package's signature cannot fit the fixture package.
  const std::string anotherPackage =
      Signed(test::MakeStoredZip({{"bin/a.dll", "MZ other library"}}).bytes, testKey, "another.zip");
  const std::string anotherComment = test::SplitPackage(anotherPackage).comment;
  const std::string signatureOnly = comment.substr(0, kPackageSignatureHeadSize);

  const struct {
    const char* what;
    std::string bytes;
    // Without our tag the package counts as not signed. A known tag with a malformed rest is
    // Damaged, a well-formed comment with a foreign key id is OtherKey, and Mismatch is left for a
    // comment that reads well but whose signature does not fit. The edited release belongs there,
    // because the signed message contains the release.
    SignatureProblem problem;
  } cases[] = {
      {"empty file", "", SignatureProblem::NotSigned},
      {"not a ZIP archive", "<html>Error 409</html>", SignatureProblem::NotSigned},
      {"unsigned", zip.bytes, SignatureProblem::NotSigned},
      {"a comment that is not ours", withComment("Release 1.25"), SignatureProblem::NotSigned},
      {"comment cut short, length field fixed", withComment(comment.substr(0, 60)), SignatureProblem::Damaged},
      {"file cut inside the comment", good.substr(0, good.size() - 10), SignatureProblem::Damaged},
      {"bytes after the comment", good + "x", SignatureProblem::Damaged},
      {"garbled base64", withComment(garbled), SignatureProblem::Damaged},
      {"key id in upper case", withComment(upperKeyId), SignatureProblem::Damaged},
      {"no space after the tag", withComment("ZURASIG3-" + comment.substr(9)), SignatureProblem::Damaged},
      {"no release", withComment(signatureOnly), SignatureProblem::Damaged},
      {"no version", withComment(signatureOnly + "\nZuRa program"), SignatureProblem::Damaged},
      {"empty version", withComment(signatureOnly + "\nZuRa program\n"), SignatureProblem::Damaged},
      {"control character in the version", withComment(signatureOnly + "\nZuRa program\n1.25\r"),
       SignatureProblem::Damaged},
      {"version longer than 64", withComment(signatureOnly + "\nZuRa program\n" + std::string(65, '1')),
       SignatureProblem::Damaged},
      {"the first format", withComment("ZURASIG1" + comment.substr(8, kPackageSignatureHeadSize - 8)),
       SignatureProblem::OldFormat},
      {"the second format", withComment("ZURASIG2" + comment.substr(8)), SignatureProblem::OldFormat},
      {"the release edited in the comment", withComment(signatureOnly + "\nZuRa program\n1.26"),
       SignatureProblem::Mismatch},
      {"signed with another key", otherSigned, SignatureProblem::OtherKey},
      {"another key's signature under our key id", withComment(comment.substr(0, 26) + otherSignature),
       SignatureProblem::Mismatch},
      {"the signature of another package", withComment(anotherComment), SignatureProblem::Mismatch},
  };
  for (const auto& c : cases) EXPECT_EQ(ProblemOf(c.bytes), c.problem) << c.what;

  // The package is good here, so the problem has to name the updater's own key and not blame the
  // package.
  EXPECT_EQ(ProblemOf(good, "not a key"), SignatureProblem::InvalidKey);
  EXPECT_EQ(ProblemOf(good, ""), SignatureProblem::InvalidKey);
  // A good signature is still refused for a release it was not made for.
  EXPECT_EQ(ProblemOf(good, publicKey, {"ZuRa program", "1.30"}), SignatureProblem::OtherRelease);
  // Versions are compared as whole text: 1.250 begins with 1.25 and is still another release.
  EXPECT_EQ(ProblemOf(good, publicKey, {"ZuRa program", "1.250"}), SignatureProblem::OtherRelease);
  // An empty expected version matches nothing; it does not mean that the version may be skipped.
  EXPECT_EQ(ProblemOf(good, publicKey, {"ZuRa program", ""}), SignatureProblem::OtherRelease);
  EXPECT_EQ(ProblemOf(Signed(zip.bytes, testKey, "product.zip", {"ZuRa viewer", "1.25"})),
            SignatureProblem::OtherProduct);
  std::string offCurve = testKey.publicPoint;
  // Byte 0 of the point is its form and bytes 1 to 32 are x, so byte 40 belongs to y. The key id
  // depends on y as well, since this one changed bit is enough to make the ids differ.
  offCurve[40] = static_cast<char>(offCurve[40] ^ 1);
  EXPECT_EQ(ProblemOf(good, FormatPackagePublicKey(offCurve)), SignatureProblem::OtherKey)
      << "the key id of another point differs before the curve is looked at";
}

// A package whose signature is good but whose manifest is missing, out of its place or changed,
// or whose directory is not the one the manifest lists.
TEST_F(PackageSignature, RefusesAManifestOutOfPlaceOrADirectoryThatIsNotItsOwn) {
  const FixtureZip zip = test::MakeStoredZip(kPackageEntries);
  const std::string good = Signed(zip.bytes, testKey);
  const PackageParts parts = test::SplitPackage(good);
  const size_t manifestRecord = parts.records.size() - 1;
  // Each change works on its own copy of the good package, and nothing is signed again. The
  // comment therefore still holds the signature over the original manifest, unless the change
  // itself replaces it.
  const auto changed = [&](auto change) {
    PackageParts copy = parts;
    change(copy);
    return copy.Join();
  };
  // Writes 16 bits, also into the 32-bit size and attribute fields. That is enough for the small
  // values used here, whose upper half is zero.
  const auto record = [&](size_t index, size_t field, unsigned value) {
    return changed([=](PackageParts& p) { test::SetLe16(p.records[index], field, value); });
  };
  // A stored entry appended after the manifest, listed before the manifest's record.
  const auto appendedEntry = changed([](PackageParts& p) {
    const StoredFixtureEntry extra{"late.txt", "late"};
    // The new record goes before the manifest's, so the directory's order stays right and only the
    // place in the file is wrong. It has to be made before the entries grow, because their size at
    // this point is the offset of the new local header.
    p.records.insert(p.records.end() - 1,
                     test::StoredCentralRecord(extra, static_cast<std::uint32_t>(p.entries.size())));
    p.entries += test::StoredLocalEntry(extra);
  });
  // A stored entry whose bytes are the first entry's, listed in the directory but not the manifest.
  const auto addedRecord = changed([](PackageParts& p) {
    std::string copy = p.records[0];
    // The name becomes Bin/a.dll while the local header offset still points to bin/a.dll, so the
    // added record has readable content and only the manifest can show that it does not belong.
    copy[central::kName] = 'B';
    p.records.insert(p.records.begin() + 1, copy);
  });
  std::string manifestChanged = good;
  manifestChanged[test::ManifestTextOffset(good) + 20] ^= 0x01;  // a digit of the first digest
  const std::string manifestWithCrc = [&] {
    std::string bytes = manifestChanged;
    const size_t text = test::ManifestTextOffset(bytes);
    const std::uint32_t size = test::ReadLe32(parts.records[manifestRecord], central::kUncompressedSize);
    const std::uint32_t crc = test::FixtureCrc32(std::string_view(bytes).substr(text, size));
    // Goes back from the text over the 21-byte name and the 30-byte header to the start of the
    // local header, where the CRC is at offset 14.
    test::SetLe32(bytes, text - 21 - 30 + 14, crc);
    PackageParts fixed = test::SplitPackage(bytes);
    // The directory holds the CRC a second time. With both adjusted, the changed text agrees with
    // its own archive, and the signature over its digest is what is left to refuse it.
    test::SetLe32(fixed.records.back(), central::kCrc, crc);
    return fixed.Join();
  }();

  const struct {
    const char* what;
    std::string bytes;
    // Damaged is expected where the manifest is absent, misplaced or not in its plain stored form,
    // so there is nothing to compare. Mismatch is expected where it can be read but disagrees with
    // the signature or with the directory's names, order, sizes, attributes or times.
    SignatureProblem problem;
  } cases[] = {
      {"no manifest: the signature moved onto the plain archive",
       [&] {
         PackageParts plain = test::SplitPackage(zip.bytes);
         plain.comment = parts.comment;
         return plain.Join();
       }(),
       SignatureProblem::Damaged},
      {"the manifest's record dropped", changed([](PackageParts& p) { p.records.pop_back(); }),
       SignatureProblem::Damaged},
      {"the manifest's record not the last",
       changed([](PackageParts& p) { std::swap(p.records[p.records.size() - 2], p.records.back()); }),
       SignatureProblem::Damaged},
      {"an entry after the manifest", appendedEntry, SignatureProblem::Damaged},
      {"another entry's local header after the manifest's", changed([](PackageParts& p) {
         // The manifest's local header must be the last in the file. An offset just one byte
         // beyond it is refused, though the directory's order is untouched.
         test::SetLe32(p.records[0], central::kLocalHeaderOffset,
                       test::ReadLe32(p.records.back(), central::kLocalHeaderOffset) + 1);
       }),
       SignatureProblem::Damaged},
      {"the manifest deflated", record(manifestRecord, central::kMethod, 8), SignatureProblem::Damaged},
      {"the manifest encrypted", record(manifestRecord, central::kFlags, 1), SignatureProblem::Damaged},
      {"the manifest's record with an extra field", changed([](PackageParts& p) {
         // The four added bytes are a well-formed extra field, an id and a length of 0. The
         // refusal is for having an extra field at all, not for a broken one.
         test::SetLe16(p.records.back(), central::kExtraSize, 4);
         p.records.back() += std::string("\x99\x99\x00\x00", 4);
       }),
       SignatureProblem::Damaged},
      {"the manifest's size", record(manifestRecord, central::kUncompressedSize, 20), SignatureProblem::Damaged},
      {"bytes before the archive", "MZ" + good, SignatureProblem::Damaged},
      {"the manifest's bytes changed", manifestChanged, SignatureProblem::Mismatch},
      {"the manifest's bytes changed, its CRC fixed", manifestWithCrc, SignatureProblem::Mismatch},
      {"an entry the manifest lacks", addedRecord, SignatureProblem::Mismatch},
      {"a manifest line whose entry the archive lacks",
       changed([](PackageParts& p) { p.records.erase(p.records.begin()); }), SignatureProblem::Mismatch},
      {"two entries swapped", changed([](PackageParts& p) { std::swap(p.records[0], p.records[1]); }),
       SignatureProblem::Mismatch},
      {"an entry renamed", changed([](PackageParts& p) { p.records[1][central::kName] = 'R'; }),
       SignatureProblem::Mismatch},
      {"an entry's size", record(1, central::kUncompressedSize, 11), SignatureProblem::Mismatch},
      {"an entry's attributes", record(1, central::kExternalAttributes, 0x21), SignatureProblem::Mismatch},
      {"an entry's date", record(1, central::kDate, 0x5AD0), SignatureProblem::Mismatch},
      {"an entry's time", record(1, central::kTime, 0x5A90), SignatureProblem::Mismatch},
      {"a name read in the OEM code page instead of UTF-8", record(2, central::kFlags, 0), SignatureProblem::Mismatch},
  };
  for (const auto& c : cases) EXPECT_EQ(ProblemOf(c.bytes), c.problem) << c.what;

  // A flag that does not change the name the unpacking writes changes nothing the manifest says.
  EXPECT_EQ(ProblemOf(record(1, central::kFlags, 0x0800)), std::nullopt);
}

// The entries' content is not read by the signature check, which works from the package's tail;
// the unpacking and zura-tool verify hold it to the manifest.
TEST_F(PackageSignature, ContentIsHeldToTheManifestEntryByEntry) {
  // The size is odd, so a reader that works with an even-sized buffer has to handle a partial last
  // piece.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // i * 131 alone repeats every 256 bytes. The shifted term changes the pattern every 512, so
  // neighbouring blocks differ and reading one in place of another would alter the digest.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 9));
  const FixtureZip zip = test::MakeStoredZip({{"big.bin", big}, {"readme.txt", "x"}});
  std::string good = Signed(zip.bytes, testKey);
  const auto problemsOf = [&](const std::string& bytes) {
    const zip::MemorySource source(bytes);
    std::vector<std::string> names;
    // The signature check runs first, because its result is what the contents are compared with. A
    // package that fails it throws here and never gets to the content check.
    for (const ContentProblem& problem : CheckPackageContents(source, CheckSignedPackage(source, "p", publicKey))) {
      names.push_back(problem.name + ": " + problem.reason);
    }
    return names;
  };
  EXPECT_EQ(problemsOf(good), std::vector<std::string>{});

  // A byte deep inside the big entry, with its CRC made to fit again: only the digest tells.
  std::string changed = good;
  // The offset was taken from the unsigned archive. It still holds in the signed one because
  // signing leaves the entries where they were.
  changed[zip.firstData + 1024 * 1024 + 4321] ^= 0x40;
  const std::uint32_t crc = test::FixtureCrc32(std::string_view(changed).substr(zip.firstData, big.size()));
  // The big entry is the first in the file, so its local header starts at 0 and its CRC is at 14.
  test::SetLe32(changed, 14, crc);
  PackageParts parts = test::SplitPackage(changed);
  test::SetLe32(parts.records[0], central::kCrc, crc);
  changed = parts.Join();
  // The signature check still passes, as neither the content nor the CRC is part of what it
  // compares. A caller that needs the content confirmed has to run the content check as well.
  EXPECT_EQ(ProblemOf(changed), std::nullopt);
  EXPECT_EQ(problemsOf(changed),
            std::vector<std::string>{"big.bin: its content's SHA-256 is not the one the manifest lists"});
}

TEST_F(PackageSignature, AMissingPackageIsAFileError) {
  // A file that cannot be opened must not look like an unsigned package, which is what an empty
  // file gives.
  EXPECT_THROW(CheckPackageSignature(test::ToCorePath(folder.Path() / "gone.zip"), publicKey), platform::FileError);
}

TEST(PackageKeys, TextFormsRoundTripAndRefuseDamage) {
  const EcdsaP256KeyPair key = platform::GenerateEcdsaP256KeyPair();
  ASSERT_EQ(key.publicPoint.size(), platform::kEcdsaP256PublicPointSize);
  ASSERT_EQ(key.privateScalar.size(), platform::kEcdsaP256PrivateScalarSize);
  const std::string token = FormatPackagePublicKey(key.publicPoint);
  // The point has 65 bytes, which base64 writes as 22 groups of four characters.
  EXPECT_EQ(token.size(), 88u);
  // White space around the token is ignored, so a key read from a line of text needs no trimming
  // first.
  EXPECT_EQ(ParsePackagePublicKey(" " + token + "\r\n"), key.publicPoint);
  // 84 characters are still valid base64 but give only 63 bytes, so the length has to be checked
  // after decoding.
  EXPECT_EQ(ParsePackagePublicKey(token.substr(0, 84)), std::nullopt);
  EXPECT_EQ(ParsePackagePublicKey(token + "AAAA"), std::nullopt);
  EXPECT_EQ(ParsePackagePublicKey(""), std::nullopt);

  const std::string file = FormatPackageSigningKey(key, "# a comment\n");
  const std::optional<EcdsaP256KeyPair> read = ParsePackageSigningKey(file);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->publicPoint, key.publicPoint);
  EXPECT_EQ(read->privateScalar, key.privateScalar);
  EXPECT_EQ(ParsePackageSigningKey(file.substr(0, file.find("private-key"))), std::nullopt);
  // An unknown line makes the whole key file invalid, whereas the comment line written above is
  // accepted.
  EXPECT_EQ(ParsePackageSigningKey(file + "extra: line\n"), std::nullopt);
  std::string shortScalar = file;
  // 13 is the length of "private-key: ", so this removes the first four characters of the scalar's
  // text. The label stays, and the refusal comes from the value.
  shortScalar.replace(shortScalar.find("private-key: ") + 13, 4, "");
  EXPECT_EQ(ParsePackageSigningKey(shortScalar), std::nullopt);
}

TEST(EcdsaP256, SignsAndVerifiesAndRefusesBadInput) {
  const EcdsaP256KeyPair key = platform::GenerateEcdsaP256KeyPair();
  const platform::Sha256Digest digest = platform::Sha256::Of("package bytes");
  const std::string signature = platform::SignEcdsaP256(key, digest);
  ASSERT_EQ(signature.size(), platform::kEcdsaP256SignatureSize);
  EXPECT_TRUE(platform::VerifyEcdsaP256(key.publicPoint, digest, signature));
  EXPECT_FALSE(platform::VerifyEcdsaP256(key.publicPoint, platform::Sha256::Of("other bytes"), signature));
  // Both halves of a signature, r and s, must lie between 1 and the curve's order less one. All
  // zeros is below that range and all 0xFF above it, and either gives false without an exception.
  EXPECT_FALSE(platform::VerifyEcdsaP256(key.publicPoint, digest, std::string(64, '\0')));
  EXPECT_FALSE(platform::VerifyEcdsaP256(key.publicPoint, digest, std::string(64, '\xFF')));
  EXPECT_FALSE(platform::VerifyEcdsaP256(key.publicPoint, digest, signature.substr(0, 63)));

  std::string offCurve = key.publicPoint;
  // Byte 64 is the last of the 65 and so the lowest byte of y.
  offCurve[64] = static_cast<char>(offCurve[64] ^ 1);
  // libcrypto refuses a point off the curve; Wine's CNG takes it and then finds nothing valid.
  const auto verifiesOffCurve = [&] {
    try {
      return platform::VerifyEcdsaP256(offCurve, digest, signature);
    } catch (const platform::CryptoError&) {
      return false;
    }
  };
  EXPECT_FALSE(verifiesOffCurve());
  // A key that is not a point at all throws, while a bad signature only returns false. Callers
  // have to be ready for both.
  EXPECT_THROW(platform::VerifyEcdsaP256("\x04short", digest, signature), platform::CryptoError);
}

// A signature made by the other build's library: CNG and libcrypto agree on the key, the digest
// and the r || s form. Made natively with the test key over the fixture package for ZuRa program
// 1.25; scripts/check-package-with-openssl makes the same check with the openssl command.
TEST_F(PackageSignature, ASignatureMadeByTheOtherSystemVerifies) {
  // Signed with the other key first, so that only the comment below can make it pass.
  PackageParts parts = test::SplitPackage(Signed(test::MakeStoredZip(kPackageEntries).bytes, otherKey));
  // The signature covers the release and the digest of the manifest. Changing kPackageEntries,
  // kRelease, the fixture's dates, the manifest's text or the test key therefore makes this
  // comment fail, and a new one has to be made with the other library.
  parts.comment =
      "ZURASIG3 02894de7d14a1e45 "
      "4j/xeVNb+XgzTg2cAAr9Dd7zvyTj3/9rKLDlXM/VU8N8DA11QDZZtGKl8FiQEZmg8d1uchTi5Zjfzk3HmDhPXg==\n"
      "ZuRa program\n1.25";
  // Replacing only the comment is enough because the manifest does not depend on the key: the
  // package signed with otherKey has the same manifest as one signed with testKey.
  EXPECT_EQ(ProblemOf(parts.Join()), std::nullopt);
}

}  // namespace
}  // namespace zura::update
