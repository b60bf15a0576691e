// SignPackage (declared in update/package_signature.h): the vendor's side of the signature. The
// archive is rewritten with its manifest as the last entry and the signature in its comment.

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "platform/file.h"
#include "platform/signature.h"
#include "update/package/package_contents.h"
#include "update/package/package_manifest.h"
#include "update/package/package_names.h"
#include "update/package/package_signature.h"
#include "update/package/signed_package.h"
#include "zip/archive_source.h"
#include "zip/directory.h"
#include "zip/entry_decoder.h"
#include "zip/record_writer.h"
#include "zip/zip_error.h"

namespace zura::update {

namespace {

constexpr size_t kCopyBlockSize = size_t{1} << 20;
// The largest values of the end record's fields that no reader takes for a ZIP64 mark.
constexpr std::uint64_t kMaxOffset = 0xFFFFFFFE;
constexpr std::uint64_t kMaxEntryCount = 0xFFFE;
// 1980-01-01 00:00:00, for a manifest of no entries.
constexpr std::uint16_t kFirstDosDate = (1 << 5) | 1;

[[noreturn]] void CannotSign(const std::string& path, const std::string& why) {
  throw std::runtime_error("\"" + path + "\" " + why);
}

std::string EntryLabel(const zip::ZipEntry& entry) { return "the entry \"" + entry.name + "\""; }

// How the unpacking reads the entry's stored name, which the manifest must say. Nothing when an
// Info-ZIP Unicode path field gives it a name that neither reading of the stored bytes gives.
std::optional<NameEncoding> EncodingOf(const zip::ZipEntry& entry) {
  const bool flagged = (entry.flags & zip::flag::kUtf8Name) != 0;
  for (const bool utf8 : {flagged, !flagged}) {
    if (zip::DecodeEntryName(entry.rawName, utf8) == entry.name) return utf8 ? NameEncoding::Utf8 : NameEncoding::Oem;
  }
  return std::nullopt;
}

// The manifest's line of every entry, without its digest: what the manifest says of its name, size,
// attributes and time. Refuses names that a signed package cannot have.
std::vector<ManifestEntry> LinesOf(const std::vector<zip::ZipEntry>& entries, const std::string& path) {
  std::vector<ManifestEntry> lines;
  for (const zip::ZipEntry& entry : entries) {
    if (entry.rawName.empty()) CannotSign(path, "holds an entry without a name, which the manifest cannot list");
    if (entry.rawName == kPackageManifestName) {
      CannotSign(path, "holds an entry named " + std::string(kPackageManifestName) +
                           " that is not the manifest of a signed package; the name is reserved for it");
    }
    const std::optional<NameEncoding> encoding = EncodingOf(entry);
    if (!encoding) {
      CannotSign(path, "has " + EntryLabel(entry) +
                           " whose Unicode path field names it otherwise than its stored name, which the "
                           "manifest cannot hold");
    }
    ManifestEntry line;
    line.storedName = entry.rawName;
    line.nameEncoding = *encoding;
    line.size = entry.uncompressedSize;
    line.dosAttributes = static_cast<std::uint8_t>(entry.DosAttributes());
    line.dosDate = entry.dosDate;
    line.dosTime = entry.dosTime;
    lines.push_back(std::move(line));
  }
  // Before any entry is decoded: the updater would refuse such a manifest whatever it held.
  if (const std::optional<std::string> refused = RefusedPackageNames(lines))
    CannotSign(path, "cannot be signed: " + *refused);
  return lines;
}

// The manifest of the entries, each decoded from the archive and hashed.
PackageManifest ManifestOf(const zip::ArchiveSource& source, const std::vector<zip::ZipEntry>& entries,
                           const std::string& path) {
  PackageManifest manifest;
  manifest.entries = LinesOf(entries, path);
  zip::EntryDecoder decoder(source);
  for (size_t i = 0; i < entries.size(); ++i) {
    try {
      manifest.entries[i].sha256 = DigestOfEntryContent(decoder, entries[i]);
    } catch (const platform::FileError&) {
      throw;
    } catch (const std::runtime_error& error) {
      // The updater would fail on it too: a package is signed only when every entry unpacks.
      CannotSign(path, "has " + EntryLabel(entries[i]) + " that cannot be read: " + error.what());
    }
  }
  return manifest;
}

void Copy(const zip::ArchiveSource& source, std::uint64_t offset, std::uint64_t size, const std::string& path,
          platform::ReplacingFileWriter& writer) {
  std::vector<char> block(static_cast<size_t>(std::min<std::uint64_t>(kCopyBlockSize, size)));
  while (size > 0) {
    const size_t want = static_cast<size_t>(std::min<std::uint64_t>(block.size(), size));
    if (source.ReadAt(offset, block.data(), want) != want) {
      throw platform::FileError("Cannot read file \"" + path + "\". The file changed while it was read");
    }
    writer.Write(std::string_view(block.data(), want));
    offset += want;
    size -= want;
  }
}

}  // namespace

void SignPackage(const std::string& packagePath, const platform::EcdsaP256KeyPair& key, const PackageRelease& release) {
  if (!IsPackageReleaseField(release.product) || !IsPackageReleaseField(release.version)) {
    throw std::invalid_argument("a product and a version of 1 to 64 printable ASCII characters are signed");
  }
  const std::string& path = packagePath;
  platform::ReplacingFileWriter writer(packagePath);
  {
    // Closed before the new file is moved over it: Windows does not replace an open file.
    const zip::FileSource source(platform::ReadOnlyFile::OpenExisting(packagePath));
    const std::optional<PackageEnd> end = FindPackageEnd(source, path);
    if (!end) CannotSign(path, "is not a ZIP archive: no end record at its end");
    std::optional<zip::CentralDirectory> directory = zip::ReadCentralDirectoryAt(source, end->endRecordOffset);
    if (!directory || !directory->whole) CannotSign(path, "has a central directory that cannot be read");
    if (directory->zip64) {
      CannotSign(path,
                 "has ZIP64 records, which a signed package cannot have: it must stay under 4 GiB and "
                 "65,535 entries");
    }
    if (directory->shifted) {
      CannotSign(path,
                 "has bytes before its first entry, or a central directory that is not where its end "
                 "record says, which a signed package cannot have");
    }

    // An earlier manifest goes, with its record, the directory's last; everything before it stays.
    std::vector<zip::ZipEntry> entries = std::move(directory->entries);
    std::uint64_t entriesEnd = directory->offset;
    std::uint64_t keptDirectorySize = directory->end - directory->offset;
    if (!entries.empty() && entries.back().rawName == kPackageManifestName) {
      const std::optional<std::uint64_t> previous = ManifestInPlace(source, path, end->endRecordOffset);
      if (previous) {
        keptDirectorySize -= zip::kCentralRecordFixedSize + kPackageManifestName.size();
        entriesEnd = *previous;
        entries.pop_back();
      }
    }
    for (const zip::ZipEntry& entry : entries) {
      if (entry.localHeaderOffset >= entriesEnd) {
        CannotSign(path, "has " + EntryLabel(entry) + " whose local header lies after the last entry's data");
      }
    }
    if (entries.size() + 1 > kMaxEntryCount) {
      CannotSign(path, "holds more than " + std::to_string(kMaxEntryCount - 1) +
                           " entries, which a signed package cannot have besides its manifest");
    }

    const std::string manifest = FormatPackageManifest(ManifestOf(source, entries, path));
    // The newest time of the package, so that signing the same archive twice gives the same bytes.
    zip::StoredEntry manifestEntry{.name = kPackageManifestName,
                                   .data = manifest,
                                   .dosDate = kFirstDosDate,
                                   .dosTime = 0,
                                   .externalAttributes = 0,
                                   .localHeaderOffset = 0};
    for (const zip::ZipEntry& entry : entries) {
      if (std::pair(entry.dosDate, entry.dosTime) > std::pair(manifestEntry.dosDate, manifestEntry.dosTime)) {
        manifestEntry.dosDate = entry.dosDate;
        manifestEntry.dosTime = entry.dosTime;
      }
    }
    const std::uint64_t directoryOffset =
        entriesEnd + zip::kLocalHeaderFixedSize + kPackageManifestName.size() + manifest.size();
    const std::uint64_t directorySize = keptDirectorySize + zip::CentralRecordOf(manifestEntry).size();
    if (entriesEnd > kMaxOffset || directoryOffset > kMaxOffset || directorySize > kMaxOffset) {
      CannotSign(path,
                 "would exceed 4 GiB with its manifest, which needs ZIP64 records that a signed package "
                 "cannot have");
    }
    // The updater reads and holds the whole tail to check it, and refuses a directory larger than
    // this (the manifest's own size is held to its limit as it is written).
    if (directorySize > kSignedPackageDirectoryMaxSize) {
      CannotSign(path, "would have a central directory of " + std::to_string(directorySize) + " bytes, more than the " +
                           std::to_string(kSignedPackageDirectoryMaxSize) +
                           " a signed package may have: fewer entries, shorter names or fewer extra fields");
    }
    manifestEntry.localHeaderOffset = static_cast<std::uint32_t>(entriesEnd);

    PackageSignatureComment comment{PackageKeyId(key.publicPoint), {}, release};
    const platform::Sha256Digest message =
        platform::Sha256::Of(SignedPackageMessage(release, platform::Sha256::Of(manifest)));
    comment.signature = platform::SignEcdsaP256(key, message);
    // A key file whose halves do not belong together would sign packages nobody can verify.
    if (!platform::VerifyEcdsaP256(key.publicPoint, message, comment.signature)) {
      throw platform::CryptoError("The signing key's private part does not belong to its public key");
    }

    Copy(source, 0, entriesEnd, path, writer);
    writer.Write(zip::LocalHeaderOf(manifestEntry));
    writer.Write(manifest);
    Copy(source, directory->offset, keptDirectorySize, path, writer);
    writer.Write(zip::CentralRecordOf(manifestEntry));
    writer.Write(zip::EndRecordOf(static_cast<std::uint16_t>(entries.size() + 1),
                                  static_cast<std::uint32_t>(directorySize),
                                  static_cast<std::uint32_t>(directoryOffset), FormatPackageSignatureComment(comment)));
  }
  writer.Commit();
}

}  // namespace zura::update
