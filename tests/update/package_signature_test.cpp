// The vendor's package signature: the comment format, the bytes it covers, and every way a package
// can fail the check. The fixtures are small ZIP archives written here, so both builds test the
// same bytes; natively the archives are also checked with Info-ZIP's unzip.

#include "update/package_signature.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/resources.h"
#include "platform/signature.h"
#include "tests/support/test_support.h"

namespace zura::update {
namespace {

using platform::EcdsaP256KeyPair;
using test::TempFolder;

std::uint32_t Crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string Le16(unsigned value) { return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF)}; }
std::string Le32(std::uint32_t value) { return Le16(value & 0xFFFF) + Le16(value >> 16); }

struct Entry {
  std::string name;
  std::string data;
};

// Where the parts of a fixture archive lie, for changing a byte in each.
struct ZipLayout {
  std::string bytes;
  size_t firstData = 0;
  size_t centralDirectory = 0;
  size_t endRecord = 0;
};

// A ZIP archive of stored entries, with an optional archive comment.
ZipLayout MakeZip(const std::vector<Entry>& entries, const std::string& comment = "") {
  ZipLayout zip;
  std::string central;
  for (const Entry& entry : entries) {
    const std::string common = Le16(10) + Le16(0) + Le16(0) + Le16(0x6000) + Le16(0x5A8F) + Le32(Crc32(entry.data)) +
                               Le32(static_cast<std::uint32_t>(entry.data.size())) +
                               Le32(static_cast<std::uint32_t>(entry.data.size())) +
                               Le16(static_cast<unsigned>(entry.name.size())) + Le16(0);
    central += "PK\x01\x02" + Le16(20) + common + Le16(0) + Le16(0) + Le16(0) + Le32(0x20) +
               Le32(static_cast<std::uint32_t>(zip.bytes.size())) + entry.name;
    zip.bytes += "PK\x03\x04" + common + entry.name;
    if (zip.firstData == 0) zip.firstData = zip.bytes.size();
    zip.bytes += entry.data;
  }
  zip.centralDirectory = zip.bytes.size();
  zip.bytes += central;
  zip.endRecord = zip.bytes.size();
  const unsigned count = static_cast<unsigned>(entries.size());
  zip.bytes += std::string("PK\x05\x06", 4) + Le16(0) + Le16(0) + Le16(count) + Le16(count) +
               Le32(static_cast<std::uint32_t>(central.size())) +
               Le32(static_cast<std::uint32_t>(zip.centralDirectory)) + Le16(static_cast<unsigned>(comment.size())) +
               comment;
  return zip;
}

const std::vector<Entry> kPackageEntries = {{"bin/a.dll", "MZ library bytes"}, {"readme.txt", "Read me.\r\n"}};
const PackageRelease kRelease{"ZuRa program", "1.25"};
// "ZURASIG2", key id and signature, then LF "ZuRa program" LF "1.25".
constexpr size_t kCommentSize = kPackageSignatureHeadSize + 1 + 12 + 1 + 4;

EcdsaP256KeyPair KeyFromResource(const char* name) {
  const std::optional<EcdsaP256KeyPair> key = ParsePackageSigningKey(platform::LoadRawResource(name));
  if (!key) throw std::runtime_error(std::string("test key ") + name + " does not parse");
  return *key;
}

class PackageSignature : public testing::Test {
 protected:
  const EcdsaP256KeyPair testKey = KeyFromResource("TEST_SIGNING_KEY");
  const EcdsaP256KeyPair otherKey = KeyFromResource("OTHER_SIGNING_KEY");
  const std::string publicKey = FormatPackagePublicKey(testKey.publicPoint);
  TempFolder folder;

  std::string Write(const std::string& name, const std::string& bytes) {
    test::WriteFile(folder.Path() / name, bytes);
    return test::ToCorePath(folder.Path() / name);
  }
  std::string Read(const std::string& corePath) { return test::ReadFile(test::FromCorePath(corePath)); }

  // The fixture package signed with the given key; its bytes.
  std::string Signed(const ZipLayout& zip, const EcdsaP256KeyPair& key, const std::string& name = "signed.zip",
                     const PackageRelease& release = kRelease) {
    const std::string path = Write(name, zip.bytes);
    SignPackage(path, key, release);
    return Read(path);
  }

  // The problem VerifyPackageSignature finds in these bytes, listed as the expected release, or
  // nothing when they pass.
  std::optional<SignatureProblem> ProblemOf(const std::string& bytes, const std::string& key,
                                            const PackageRelease& expected = kRelease) {
    const std::string path = Write("check.zip", bytes);
    try {
      VerifyPackageSignature(platform::ReadOnlyFile::OpenExisting(path), path, key, expected);
      return std::nullopt;
    } catch (const PackageSignatureError& error) {
      return error.Problem();
    }
  }
  std::optional<SignatureProblem> ProblemOf(const std::string& bytes) { return ProblemOf(bytes, publicKey); }
};

TEST_F(PackageSignature, SigningAddsOnlyTheCommentAndTheSignedPackageVerifies) {
  const ZipLayout zip = MakeZip(kPackageEntries);
  const std::string signedBytes = Signed(zip, testKey);

  // Nothing but the comment length and the comment changed.
  ASSERT_EQ(signedBytes.size(), zip.bytes.size() + kCommentSize);
  EXPECT_EQ(signedBytes.substr(0, zip.bytes.size() - 2), zip.bytes.substr(0, zip.bytes.size() - 2));
  EXPECT_EQ(signedBytes.substr(zip.bytes.size() - 2, 2), Le16(kCommentSize));
  const std::string comment = signedBytes.substr(zip.bytes.size());
  EXPECT_EQ(comment.substr(0, 9), "ZURASIG2 ");
  EXPECT_EQ(comment.substr(25, 1), " ");
  EXPECT_EQ(comment.substr(112, 2), "==");  // 64 bytes of signature in base64
  EXPECT_EQ(comment.substr(9, 16), PackageKeyId(testKey.publicPoint));
  EXPECT_EQ(comment.substr(114), "\nZuRa program\n1.25");

  EXPECT_EQ(ProblemOf(signedBytes), std::nullopt);
  EXPECT_EQ(CheckPackageSignature(Write("check.zip", signedBytes), publicKey), kRelease);
  const std::optional<PackageEnd> end = FindPackageEnd(Write("end.zip", signedBytes));
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->endRecordOffset, zip.endRecord);
  EXPECT_EQ(end->comment, comment);
}

TEST_F(PackageSignature, SigningReplacesAnEarlierSignatureOrAnotherComment) {
  const ZipLayout plain = MakeZip(kPackageEntries);
  const std::string once = Signed(plain, otherKey);
  const std::string path = Write("again.zip", once);
  SignPackage(path, testKey, kRelease);
  const std::string twice = Read(path);
  EXPECT_EQ(twice.size(), once.size());
  EXPECT_EQ(ProblemOf(twice), std::nullopt);

  // A comment of the archive's own is replaced; the signature covers the archive without it.
  const ZipLayout commented = MakeZip(kPackageEntries, "Built by the vendor's CI, with PK\x05\x06 inside");
  const std::string fromCommented = Signed(commented, testKey, "commented.zip");
  EXPECT_EQ(fromCommented.substr(0, plain.bytes.size() - 2), plain.bytes.substr(0, plain.bytes.size() - 2));
  EXPECT_EQ(fromCommented.size(), twice.size());
  EXPECT_EQ(ProblemOf(fromCommented), std::nullopt);
}

TEST_F(PackageSignature, SigningRefusesAFileThatIsNotAZipArchive) {
  const std::string path = Write("not.zip", "<html>Error 409</html>");
  EXPECT_THROW(SignPackage(path, testKey, kRelease), std::runtime_error);
  EXPECT_EQ(Read(path), "<html>Error 409</html>");
  EXPECT_EQ(FindPackageEnd(path), std::nullopt);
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
  for (const auto& [problem, message] : cases) EXPECT_STREQ(PackageSignatureError(problem).what(), message);
}

TEST_F(PackageSignature, RefusesUnsignedForeignAndDamagedPackages) {
  const ZipLayout zip = MakeZip(kPackageEntries);
  const std::string good = Signed(zip, testKey);
  const std::string comment = good.substr(zip.bytes.size());
  const std::string head = zip.bytes.substr(0, zip.bytes.size() - 2);  // up to the comment length
  const auto withComment = [&](const std::string& text) {
    return head + Le16(static_cast<unsigned>(text.size())) + text;
  };
  std::string garbled = comment;
  garbled[40] = '!';
  std::string upperKeyId = comment;
  for (size_t i = 9; i < 25; ++i)
    upperKeyId[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upperKeyId[i])));
  const std::string otherSigned = Signed(zip, otherKey, "other.zip");
  const std::string otherSignature = otherSigned.substr(zip.bytes.size() + 26);
  const std::string anotherPackage = Signed(MakeZip({{"bin/a.dll", "MZ other library"}}), testKey, "another.zip");
  const std::string anotherComment = anotherPackage.substr(anotherPackage.size() - kCommentSize);
  const std::string signatureOnly = comment.substr(0, kPackageSignatureHeadSize);

  const struct {
    const char* what;
    std::string bytes;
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
      {"no space after the tag", withComment("ZURASIG2-" + comment.substr(9)), SignatureProblem::Damaged},
      {"no release", withComment(signatureOnly), SignatureProblem::Damaged},
      {"no version", withComment(signatureOnly + "\nZuRa program"), SignatureProblem::Damaged},
      {"empty version", withComment(signatureOnly + "\nZuRa program\n"), SignatureProblem::Damaged},
      {"control character in the version", withComment(signatureOnly + "\nZuRa program\n1.25\r"),
       SignatureProblem::Damaged},
      {"version longer than 64", withComment(signatureOnly + "\nZuRa program\n" + std::string(65, '1')),
       SignatureProblem::Damaged},
      {"the earlier format", withComment("ZURASIG1" + comment.substr(8, kPackageSignatureHeadSize - 8)),
       SignatureProblem::OldFormat},
      {"the release edited in the comment", withComment(signatureOnly + "\nZuRa program\n1.26"),
       SignatureProblem::Mismatch},
      {"signed with another key", otherSigned, SignatureProblem::OtherKey},
      {"another key's signature under our key id", withComment(comment.substr(0, 26) + otherSignature),
       SignatureProblem::Mismatch},
      {"the signature of another package", withComment(anotherComment), SignatureProblem::Mismatch},
  };
  for (const auto& c : cases) EXPECT_EQ(ProblemOf(c.bytes), c.problem) << c.what;

  EXPECT_EQ(ProblemOf(good, "not a key"), SignatureProblem::InvalidKey);
  // A good signature is still refused for a release it was not made for.
  EXPECT_EQ(ProblemOf(good, publicKey, {"ZuRa program", "1.30"}), SignatureProblem::OtherRelease);
  EXPECT_EQ(ProblemOf(good, publicKey, {"ZuRa program", "1.250"}), SignatureProblem::OtherRelease);
  EXPECT_EQ(ProblemOf(good, publicKey, {"ZuRa program", ""}), SignatureProblem::OtherRelease);
  EXPECT_EQ(ProblemOf(Signed(zip, testKey, "product.zip", {"ZuRa viewer", "1.25"})), SignatureProblem::OtherProduct);
  EXPECT_THROW(SignPackage(Write("bad.zip", zip.bytes), testKey, {"ZuRa program", "1.25\n"}), std::invalid_argument);
  std::string offCurve = testKey.publicPoint;
  offCurve[40] = static_cast<char>(offCurve[40] ^ 1);
  EXPECT_EQ(ProblemOf(good, FormatPackagePublicKey(offCurve)), SignatureProblem::OtherKey)
      << "the key id of another point differs before the curve is looked at";
}

TEST_F(PackageSignature, OneByteChangedAnywhereIsRefused) {
  const ZipLayout zip = MakeZip(kPackageEntries);
  const std::string good = Signed(zip, testKey);
  const size_t comment = zip.bytes.size();
  const struct {
    const char* part;
    size_t offset;
    SignatureProblem problem;
  } named[] = {
      {"local header", 14, SignatureProblem::Mismatch},  // CRC-32 of the first entry
      {"entry data", zip.firstData + 3, SignatureProblem::Mismatch},
      {"central directory", zip.centralDirectory + 20, SignatureProblem::Mismatch},
      {"end record", zip.endRecord + 8, SignatureProblem::Mismatch},  // entry count
      {"comment length", comment - 2, SignatureProblem::Damaged},
  };
  for (const auto& c : named) {
    std::string changed = good;
    changed[c.offset] = static_cast<char>(changed[c.offset] ^ 0x01);
    EXPECT_EQ(ProblemOf(changed), c.problem) << c.part;
  }
  // And every other byte: whatever the change, the package is refused.
  for (size_t offset = 0; offset < good.size(); ++offset) {
    std::string changed = good;
    changed[offset] = static_cast<char>(changed[offset] ^ 0x20);
    EXPECT_NE(ProblemOf(changed), std::nullopt) << "byte " << offset;
  }
}

TEST_F(PackageSignature, LargePackagesAreHashedAcrossBlocks) {
  // Several of the hash's 1 MiB blocks; a change deep inside the second one is found.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 9));
  const ZipLayout zip = MakeZip({{"big.bin", big}, {"readme.txt", "x"}});
  std::string good = Signed(zip, testKey);
  EXPECT_EQ(ProblemOf(good), std::nullopt);
  good[1024 * 1024 + 4321] ^= 0x40;
  EXPECT_EQ(ProblemOf(good), SignatureProblem::Mismatch);
}

TEST_F(PackageSignature, AMissingPackageIsAFileError) {
  EXPECT_THROW(CheckPackageSignature(test::ToCorePath(folder.Path() / "gone.zip"), publicKey), platform::FileError);
}

TEST(PackageKeys, TextFormsRoundTripAndRefuseDamage) {
  const EcdsaP256KeyPair key = platform::GenerateEcdsaP256KeyPair();
  ASSERT_EQ(key.publicPoint.size(), platform::kEcdsaP256PublicPointSize);
  ASSERT_EQ(key.privateScalar.size(), platform::kEcdsaP256PrivateScalarSize);
  const std::string token = FormatPackagePublicKey(key.publicPoint);
  EXPECT_EQ(token.size(), 88u);
  EXPECT_EQ(ParsePackagePublicKey(" " + token + "\r\n"), key.publicPoint);
  EXPECT_EQ(ParsePackagePublicKey(token.substr(0, 84)), std::nullopt);
  EXPECT_EQ(ParsePackagePublicKey(token + "AAAA"), std::nullopt);
  EXPECT_EQ(ParsePackagePublicKey(""), std::nullopt);

  const std::string file = FormatPackageSigningKey(key, "# a comment\n");
  const std::optional<EcdsaP256KeyPair> read = ParsePackageSigningKey(file);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->publicPoint, key.publicPoint);
  EXPECT_EQ(read->privateScalar, key.privateScalar);
  EXPECT_EQ(ParsePackageSigningKey(file.substr(0, file.find("private-key"))), std::nullopt);
  EXPECT_EQ(ParsePackageSigningKey(file + "extra: line\n"), std::nullopt);
  std::string shortScalar = file;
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
  EXPECT_FALSE(platform::VerifyEcdsaP256(key.publicPoint, digest, std::string(64, '\0')));
  EXPECT_FALSE(platform::VerifyEcdsaP256(key.publicPoint, digest, std::string(64, '\xFF')));
  EXPECT_FALSE(platform::VerifyEcdsaP256(key.publicPoint, digest, signature.substr(0, 63)));

  std::string offCurve = key.publicPoint;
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
  EXPECT_THROW(platform::VerifyEcdsaP256("\x04short", digest, signature), platform::CryptoError);
}

// A signature made by the other build's library: CNG and libcrypto agree on the key, the digest
// and the r || s form. Made natively with the test key over the fixture package for ZuRa program
// 1.25; scripts/check-package-with-openssl makes the same check with the openssl command.
TEST_F(PackageSignature, ASignatureMadeByTheOtherSystemVerifies) {
  const ZipLayout zip = MakeZip(kPackageEntries);
  const std::string head = zip.bytes.substr(0, zip.bytes.size() - 2);
  const std::string comment =
      "ZURASIG2 02894de7d14a1e45 "
      "Rba4MzGbu9xLKJLsHGopgRzPfDH1MFDEq2qKQn2x471EAVECCJuq9hDuq9nTGPcOCSPlW42D3yQLqrcDvC1JzA==\n"
      "ZuRa program\n1.25";
  EXPECT_EQ(ProblemOf(head + Le16(static_cast<unsigned>(comment.size())) + comment), std::nullopt);
}

}  // namespace
}  // namespace zura::update
