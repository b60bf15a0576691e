/*
 * Builds uncompressed ZIP archives in memory, field by field, and turns them into signed packages.
 * MakeStoredZip gathers local entries, central records and the comment in a PackageParts, and Join
 * lays them out behind one another with a matching end record. SplitPackage goes the other way, so
 * a test can change one part and join again. SignPackage works on a file, so SignedBytes and
 * ExpectSigningRefused write the bytes out first and read them back afterwards.
 */
#include "tests/update/package_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/resources.h"
#include "tests/support/test_support.h"
#include "update/package/package_signature.h"
#include "zip/archive_source.h"

namespace zura::test {

namespace {

constexpr unsigned kFixtureTime = 0x5A8F;  // 11:20:30
constexpr unsigned kFixtureDate = 0x5ACF;  // 2025-06-15

// The fields a local header and a central record share, from "version needed" on.
std::string CommonFields(const StoredFixtureEntry& entry) {
  // Stored data is as long packed as unpacked, so one value fills both size fields. The 26 bytes
  // built here follow the 4-byte signature in a local header, which puts the name at offset 30.
  const auto size = static_cast<std::uint32_t>(entry.data.size());
  return Le16(10) + Le16(entry.flags) + Le16(0) + Le16(kFixtureTime) + Le16(kFixtureDate) +
         Le32(FixtureCrc32(entry.data)) + Le32(size) + Le32(size) + Le16(static_cast<unsigned>(entry.name.size())) +
         Le16(0);
}

}  // namespace

std::string Le16(unsigned value) { return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF)}; }
std::string Le32(std::uint32_t value) { return Le16(value & 0xFFFF) + Le16(value >> 16); }
unsigned ReadLe16(std::string_view bytes, size_t at) {
  // Without the unsigned char casts a byte from 0x80 up could sign-extend into the high bits. Both
  // bytes must lie inside the view, as operator[] does not check.
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}
std::uint32_t ReadLe32(std::string_view bytes, size_t at) {
  return ReadLe16(bytes, at) | static_cast<std::uint32_t>(ReadLe16(bytes, at + 2)) << 16;
}
void SetLe16(std::string& bytes, size_t at, unsigned value) { bytes.replace(at, 2, Le16(value)); }
void SetLe32(std::string& bytes, size_t at, std::uint32_t value) { bytes.replace(at, 4, Le32(value)); }

std::uint32_t FixtureCrc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    // The subtraction gives a mask of all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied without a branch. Empty data ends as ~0xFFFFFFFF, which is 0.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string StoredLocalEntry(const StoredFixtureEntry& entry) {
  return "PK\x03\x04" + CommonFields(entry) + entry.name + entry.data;
}

std::string StoredCentralRecord(const StoredFixtureEntry& entry, std::uint32_t offset) {
  return "PK\x01\x02" + Le16(20) + CommonFields(entry) + Le16(0) + Le16(0) + Le16(0) + Le32(entry.externalAttributes) +
         Le32(offset) + entry.name;
}

FixtureZip MakeStoredZip(const std::vector<StoredFixtureEntry>& entries, const std::string& comment) {
  FixtureZip zip;
  PackageParts parts;
  for (const StoredFixtureEntry& entry : entries) {
    // The record must be made before the entry is appended: the size so far is where its local
    // header will start.
    parts.records.push_back(StoredCentralRecord(entry, static_cast<std::uint32_t>(parts.entries.size())));
    parts.entries += StoredLocalEntry(entry);
    // Only the first entry sets this, since its 30-byte header makes the offset nonzero. With the
    // name a.txt and 3 bytes of data it is 38 - 3 = 35.
    if (zip.firstData == 0) zip.firstData = parts.entries.size() - entry.data.size();
  }
  parts.comment = comment;
  zip.bytes = parts.Join();
  zip.centralDirectory = parts.entries.size();
  zip.endRecord = zip.bytes.size() - 22 - comment.size();
  return zip;
}

std::string PackageParts::Join() const {
  std::string central;
  for (const std::string& record : records) central += record;
  const auto count = static_cast<unsigned>(records.size());
  return entries + central + std::string("PK\x05\x06", 4) + Le16(0) + Le16(0) + Le16(count) + Le16(count) +
         Le32(static_cast<std::uint32_t>(central.size())) + Le32(static_cast<std::uint32_t>(entries.size())) +
         Le16(static_cast<unsigned>(comment.size())) + comment;
}

PackageParts SplitPackage(const std::string& bytes) {
  const std::optional<update::PackageEnd> end = update::FindPackageEnd(zip::MemorySource(bytes), "fixture");
  if (!end) throw std::runtime_error("the fixture has no end record at its end");
  const size_t at = static_cast<size_t>(end->endRecordOffset);
  const std::uint32_t directorySize = ReadLe32(bytes, at + 12);
  const std::uint32_t directoryOffset = ReadLe32(bytes, at + 16);
  PackageParts parts;
  parts.entries = bytes.substr(0, directoryOffset);
  parts.comment = end->comment;
  for (size_t record = directoryOffset; record < directoryOffset + directorySize;) {
    // Name, extra field and comment follow the fixed 46 bytes, so each step advances by at least
    // 46 and the loop ends.
    const size_t size = central::kName + ReadLe16(bytes, record + central::kNameSize) +
                        ReadLe16(bytes, record + central::kExtraSize) + ReadLe16(bytes, record + 32);
    parts.records.push_back(bytes.substr(record, size));
    record += size;
  }
  return parts;
}

size_t ManifestTextOffset(const std::string& signedBytes) {
  // The match needs the entry's name directly followed by its data, as in a local entry without an
  // extra field. The name is 21 characters long, hence the step to the text.
  const size_t found = signedBytes.rfind("ZuRa.Updater.manifestZuRa manifest 1\n");
  if (found == std::string::npos) throw std::runtime_error("the fixture has no manifest");
  return found + 21;
}

platform::EcdsaP256KeyPair SigningKeyFromResource(const char* name) {
  const std::optional<platform::EcdsaP256KeyPair> key = update::ParsePackageSigningKey(platform::LoadRawResource(name));
  if (!key) throw std::runtime_error(std::string("test key ") + name + " does not parse");
  return *key;
}

std::string SignedBytes(const std::string& bytes, const platform::EcdsaP256KeyPair& key,
                        const update::PackageRelease& release) {
  TempFolder signing;
  const fs::path file = signing.Path() / "package.zip";
  WriteFile(file, bytes);
  update::SignPackage(ToCorePath(file), key, release);
  return ReadFile(file);
}

void ExpectSigningRefused(const fs::path& file, const std::string& bytes, const platform::EcdsaP256KeyPair& key,
                          const std::string& reason) {
  WriteFile(file, bytes);
  try {
    update::SignPackage(ToCorePath(file), key, {"ZuRa program", "1.25"});
    // This does not end the function, so the file is still compared below. Exceptions other than
    // std::runtime_error pass through to the test.
    ADD_FAILURE() << "signed";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), testing::HasSubstr(reason));
  }
  EXPECT_EQ(ReadFile(file), bytes);
}

}  // namespace zura::test
