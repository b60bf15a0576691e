#pragma once
// The check of a signed package from its tail alone: the end record with the signature, the
// central directory, and the manifest's entry right before it. That is everything needed to know
// that the package is the vendor's, for this release, and which entries it may unpack, each with
// the SHA-256 its content must have. So the check runs the same on a whole download and on a
// source that holds only the package's last bytes (the rest fetched later, entry by entry, or
// taken from installed files).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/package/package_manifest.h"
#include "update/package/package_signature.h"
#include "zip/archive_source.h"
#include "zip/expected_entry.h"
#include "zip/zip_entry.h"

namespace zura::update {

// The most a signed package's tail may span: the manifest (kPackageManifestMaxSize), its central
// directory of at most kPackageManifestMaxEntries + 1 records and the end record. Whatever a
// directory claims, no more than this is read into memory to check it.
inline constexpr std::uint64_t kMaxSignedTailSize = std::uint64_t{48} << 20;

// A package whose signature was checked, with what the unpacking needs.
struct SignedPackage {
  PackageRelease release;
  PackageManifest manifest;  // the manifest, parsed and held against the directory
  // The central directory without the manifest's entry, in its order: entry i is the one the
  // manifest's line i lists.
  std::vector<zip::ZipEntry> entries;
  // Where the manifest's local header starts: everything the check read lies in [tailStart, size).
  std::uint64_t tailStart = 0;
};

// Checks the package's signature from its tail (path only names it in messages) against the
// public key in its text form:
// - the end record ends the file, with a ZURASIG3 comment made with this key (NotSigned,
//   OldFormat, Damaged, OtherKey, InvalidKey otherwise);
// - the central directory is where the end record says, without ZIP64 records or bytes between
//   its records, and its last record is the manifest's: stored, unencrypted, its local entry the
//   last of the file and its data ending where the directory begins (Damaged otherwise);
// - the signature is that of the manifest's bytes and the release (Mismatch otherwise), and the
//   manifest is well-formed (Damaged otherwise);
// - every other record of the directory is, one to one and in order, the manifest's line: stored
//   name, the name the unpacking gives it, size, DOS attributes, date and time (Mismatch
//   otherwise). No entry unpacks that the manifest does not list; the content of each is checked
//   as it is unpacked.
// Read errors of the source pass through; a source that reads short is a platform::FileError.
SignedPackage CheckSignedPackage(const zip::ArchiveSource& source, const std::string& path, std::string_view publicKey);

// As CheckSignedPackage, and the signature must be for the expected release: OtherProduct or
// OtherRelease otherwise.
SignedPackage VerifySignedPackage(const zip::ArchiveSource& source, const std::string& path, std::string_view publicKey,
                                  const PackageRelease& expected);

// What the unpacking holds the entries to: the manifest's lines with the names it writes.
std::vector<zip::ExpectedEntry> ExpectedEntriesOf(const PackageManifest& manifest);

// The name the unpacking gives a manifest entry's stored name.
std::string UnpackedNameOf(const ManifestEntry& entry);

// Where the manifest's local header lies when the archive whose end record is at endRecordOffset
// has a manifest in the place CheckSignedPackage requires; nothing otherwise. For the signing
// tool, which replaces such a manifest. Read errors of the source pass through.
std::optional<std::uint64_t> ManifestInPlace(const zip::ArchiveSource& source, const std::string& path,
                                             std::uint64_t endRecordOffset);

// A part of a file: offset and size.
struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  bool operator==(const ByteRange&) const = default;
};

// The part of a signed package that CheckSignedPackage reads (the manifest's entry, the central
// directory, the end record and its comment), from the file's size and its last bytes alone: the
// last 64 KiB are always enough (or the whole of a smaller file). Nothing when those bytes do not
// end with an end record that the manifest's central record precedes; a caller then has to take
// the whole file, whose check tells why it is refused.
std::optional<ByteRange> SignedPackageTail(std::string_view lastBytes, std::uint64_t fileSize);

}  // namespace zura::update
