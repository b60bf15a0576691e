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
#include "update/package/package_names.h"
#include "update/package/package_signature.h"
#include "zip/archive_source.h"
#include "zip/expected_entry.h"
#include "zip/zip_entry.h"

namespace zura::update {

// The most a signed package's central directory may take: 65,535 records (the manifest's 65,534
// entries and its own) of 512 bytes on average, each 46 fixed bytes, a name (at most
// kPackageEntryNameMaxSize bytes) and its extra fields (time stamps, a Unicode path field that
// repeats the name). 32 MiB less 512 bytes.
inline constexpr std::uint64_t kSignedPackageDirectoryMaxSize = std::uint64_t{65535} * 512;
// The most a signed package's tail may take: the manifest's entry (its local header of 30 bytes and
// its name, no extra field, and at most kPackageManifestMaxSize bytes of text), the central
// directory, and the end record (22 bytes) with its signature comment. About 48 MiB: everything the
// updater reads and holds to check a package, the most it asks the storage for before it knows
// what the package holds, and a limit the signing tool keeps too.
inline constexpr std::uint64_t kSignedPackageTailMaxSize = 30 + kPackageManifestName.size() + kPackageManifestMaxSize +
                                                           kSignedPackageDirectoryMaxSize + 22 +
                                                           kPackageSignatureMaxSize;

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
// - the end record says one disk and as many entries as the directory holds; the central directory
//   is where the end record says, within kSignedPackageDirectoryMaxSize, without ZIP64 records or
//   bytes between its records, and its last record is the manifest's, read as every reader reads
//   the directory: the reserved name, stored, unencrypted, no extra field or comment, its local
//   header in agreement with it, its local entry the last of the file, its data ending where the
//   directory begins, and the tail from its local header on within kSignedPackageTailMaxSize
//   (Damaged otherwise; nothing is read by a size before it is held to its limit);
// - the signature is that of the manifest's bytes and the release (Mismatch otherwise), and the
//   manifest is well-formed, its names as update/package_names.h allows them, its CRC-32 the one
//   its record gives (Damaged otherwise);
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
// end with an end record of a signed package's form that the manifest's central record precedes,
// or when that part would be larger than kSignedPackageTailMaxSize; a caller then has to take the
// whole file, whose check tells why it is refused.
std::optional<ByteRange> SignedPackageTail(std::string_view lastBytes, std::uint64_t fileSize);

}  // namespace zura::update
