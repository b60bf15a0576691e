#pragma once
// Small ZIP packages written byte by byte for the signature tests of both builds, and the parts of
// a signed package taken apart and put together again, so that a case changes exactly one thing.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/signature.h"
#include "update/package/package_signature.h"

namespace zura::test {

std::string Le16(unsigned value);
std::string Le32(std::uint32_t value);
unsigned ReadLe16(std::string_view bytes, size_t at);
std::uint32_t ReadLe32(std::string_view bytes, size_t at);
void SetLe16(std::string& bytes, size_t at, unsigned value);
void SetLe32(std::string& bytes, size_t at, std::uint32_t value);
std::uint32_t FixtureCrc32(std::string_view bytes);

struct StoredFixtureEntry {
  std::string name;
  std::string data;
  std::uint32_t externalAttributes = 0x20;
  std::uint16_t flags = 0;  // 0x0800: the name is UTF-8
};

// Where the parts of a fixture archive lie, for changing a byte in each.
struct FixtureZip {
  std::string bytes;
  size_t firstData = 0;
  size_t centralDirectory = 0;
  size_t endRecord = 0;
};

// A ZIP archive of stored entries (2025-06-15 11:20:30, made on MS-DOS), with an optional comment.
FixtureZip MakeStoredZip(const std::vector<StoredFixtureEntry>& entries, const std::string& comment = "");

// A stored entry's local header with its data, and its central record, for an entry at offset.
std::string StoredLocalEntry(const StoredFixtureEntry& entry);
std::string StoredCentralRecord(const StoredFixtureEntry& entry, std::uint32_t offset);

// Offsets of the central record's fields.
namespace central {
constexpr size_t kFlags = 8;
constexpr size_t kMethod = 10;
constexpr size_t kTime = 12;
constexpr size_t kDate = 14;
constexpr size_t kCrc = 16;
constexpr size_t kCompressedSize = 20;
constexpr size_t kUncompressedSize = 24;
constexpr size_t kNameSize = 28;
constexpr size_t kExtraSize = 30;
constexpr size_t kExternalAttributes = 38;
constexpr size_t kLocalHeaderOffset = 42;
constexpr size_t kName = 46;
}  // namespace central

// An archive as its three parts: everything before the central directory, the directory's
// records in order, and the end record's comment. Join writes an end record that fits the parts.
struct PackageParts {
  std::string entries;
  std::vector<std::string> records;
  std::string comment;

  std::string Join() const;
};
// The parts of an archive whose end record ends the file.
PackageParts SplitPackage(const std::string& bytes);

// Where the manifest's text starts in a signed package.
size_t ManifestTextOffset(const std::string& signedBytes);

platform::EcdsaP256KeyPair SigningKeyFromResource(const char* name);

// The package's bytes as the vendor's signing tool leaves them: signed with key for the release.
std::string SignedBytes(const std::string& bytes, const platform::EcdsaP256KeyPair& key,
                        const update::PackageRelease& release = {"ZuRa program", "1.25"});

// Has the signing tool sign these bytes, written to file, for ZuRa program 1.25: it must refuse
// them with a message that holds reason, and leave the file as it was.
void ExpectSigningRefused(const std::filesystem::path& file, const std::string& bytes,
                          const platform::EcdsaP256KeyPair& key, const std::string& reason);

}  // namespace zura::test
