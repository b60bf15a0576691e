#include "update/package/signed_package.h"

#include <algorithm>
#include <cstring>

#include "platform/crypto.h"
#include "platform/file.h"
#include "platform/signature.h"
#include "update/package/package_names.h"
#include "zip/directory.h"
#include "zip/local_header.h"
#include "zip/record_layout.h"
#include "zip/record_writer.h"

namespace zura::update {

namespace {

constexpr size_t kLocalHeaderSize = zip::kLocalHeaderFixedSize;
constexpr size_t kCentralHeaderSize = zip::kCentralRecordFixedSize;
// The manifest's central record as the signing tool writes it: no extra field, no comment. Its
// fixed size puts the manifest's offset at a known place before the end record.
constexpr size_t kManifestRecordSize = kCentralHeaderSize + kPackageManifestName.size();
constexpr std::uint16_t kManifestEntryFlagsRefused =
    zip::flag::kEncrypted | zip::flag::kDataDescriptor | zip::flag::kStrongEncryption | zip::flag::kMaskedHeaders;

[[noreturn]] void Refuse(SignatureProblem problem) { throw PackageSignatureError(problem); }

unsigned Le16(std::string_view bytes, size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}
std::uint32_t Le32(std::string_view bytes, size_t at) {
  return Le16(bytes, at) | static_cast<std::uint32_t>(Le16(bytes, at + 2)) << 16;
}

// Exactly size bytes at offset; Damaged when the file is too short to hold them.
std::string ReadExactly(const zip::ArchiveSource& source, std::uint64_t offset, std::uint64_t size,
                        const std::string& path) {
  if (offset > source.Size() || size > source.Size() - offset) Refuse(SignatureProblem::Damaged);
  std::string bytes(static_cast<size_t>(size), '\0');
  if (source.ReadAt(offset, bytes.data(), bytes.size()) != bytes.size()) {
    throw platform::FileError("Cannot read file \"" + path + "\". The file changed while it was read");
  }
  return bytes;
}

// The local header offset that the manifest's central record gives, or nothing when the bytes are
// not that record in the form the signing tool writes.
std::optional<std::uint32_t> ManifestRecordOffset(std::string_view record) {
  if (record.size() != kManifestRecordSize || record.substr(0, 4) != std::string_view("PK\x01\x02", 4) ||
      Le16(record, 28) != kPackageManifestName.size() || Le16(record, 30) != 0 || Le16(record, 32) != 0 ||
      record.substr(kCentralHeaderSize) != kPackageManifestName) {
    return std::nullopt;
  }
  return Le32(record, 42);
}

// Where the manifest and the central directory lie.
struct ManifestPlace {
  zip::CentralDirectory directory;
  std::uint64_t localHeader = 0;
  std::uint64_t dataOffset = 0;
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
};

// The end record's fields, held to the one form a signed package has: one disk, as many entries
// on it as in all, and a directory within kSignedPackageDirectoryMaxSize that ends where the end
// record begins. Nothing for any other form; then nothing of the directory is read.
struct EndRecordFields {
  std::uint16_t entryCount = 0;
  std::uint32_t directorySize = 0;
  std::uint32_t directoryOffset = 0;
};
std::optional<EndRecordFields> SignedEndRecordFields(std::string_view endRecord, std::uint64_t endRecordOffset) {
  if (endRecord.size() < zip::kEndRecordFixedSize || Le32(endRecord, 0) != zip::kEndRecordSignature) {
    return std::nullopt;
  }
  const EndRecordFields fields{static_cast<std::uint16_t>(Le16(endRecord, 10)), Le32(endRecord, 12),
                               Le32(endRecord, 16)};
  if (Le16(endRecord, 4) != 0 || Le16(endRecord, 6) != 0 || Le16(endRecord, 8) != fields.entryCount ||
      fields.entryCount == 0 || fields.entryCount == 0xFFFF || fields.directorySize > kSignedPackageDirectoryMaxSize ||
      std::uint64_t{fields.directoryOffset} + fields.directorySize != endRecordOffset) {
    return std::nullopt;
  }
  return fields;
}

// The central directory that the end record describes, and the manifest's entry in its place:
// its record the directory's last, its local entry the file's last, its data ending where the
// directory begins, its local header in agreement with its record, and the tail from that header
// on within kSignedPackageTailMaxSize. Damaged for anything else.
ManifestPlace LocateManifest(const zip::ArchiveSource& source, const std::string& path, std::uint64_t endRecordOffset) {
  // The sizes the end record declares are held to the limits before anything is read by them.
  const std::optional<EndRecordFields> end =
      SignedEndRecordFields(ReadExactly(source, endRecordOffset, zip::kEndRecordFixedSize, path), endRecordOffset);
  if (!end || end->directorySize < kManifestRecordSize) Refuse(SignatureProblem::Damaged);
  std::optional<zip::CentralDirectory> directory = zip::ReadCentralDirectoryAt(source, endRecordOffset);
  if (!directory || directory->zip64 || directory->shifted || !directory->whole || directory->end != endRecordOffset ||
      directory->offset != end->directoryOffset || directory->entries.size() != end->entryCount ||
      directory->lastRecordOffset != endRecordOffset - kManifestRecordSize) {
    Refuse(SignatureProblem::Damaged);
  }
  // The directory's last record, read as every reader reads it, is the manifest's; not a record
  // whose comment ends in bytes that look like one.
  const zip::ZipEntry& manifest = directory->entries.back();
  const std::string record = ReadExactly(source, directory->lastRecordOffset, kManifestRecordSize, path);
  if (!ManifestRecordOffset(record) || manifest.rawName != kPackageManifestName ||
      manifest.method != zip::method::kStored || (manifest.flags & kManifestEntryFlagsRefused) != 0 ||
      manifest.compressedSize != manifest.uncompressedSize || manifest.compressedSize > kPackageManifestMaxSize) {
    Refuse(SignatureProblem::Damaged);
  }
  ManifestPlace place;
  place.localHeader = manifest.localHeaderOffset;
  place.size = manifest.compressedSize;
  place.crc32 = manifest.crc32;
  if (place.localHeader >= directory->offset || source.Size() - place.localHeader > kSignedPackageTailMaxSize) {
    Refuse(SignatureProblem::Damaged);
  }
  for (size_t i = 0; i + 1 < directory->entries.size(); ++i) {
    if (directory->entries[i].localHeaderOffset >= place.localHeader) Refuse(SignatureProblem::Damaged);
  }
  // Its local header: the name alone, no extra field, and what its record says.
  const size_t headerSize = kLocalHeaderSize + kPackageManifestName.size();
  const std::string header = ReadExactly(source, place.localHeader, headerSize, path);
  if (zip::LocalHeaderSize(header) != headerSize || !zip::LocalHeaderAgrees(zip::ParseLocalHeader(header), manifest)) {
    Refuse(SignatureProblem::Damaged);
  }
  place.dataOffset = place.localHeader + headerSize;
  if (place.dataOffset + place.size != directory->offset) Refuse(SignatureProblem::Damaged);
  place.directory = std::move(*directory);
  return place;
}

// What the signing tool writes: stored or deflated, never encrypted. Neither the method nor the
// flags are signed, and an entry that could not be unpacked as it stands would end an update
// halfway, so a record that claims otherwise was changed after the signing.
bool IsSignableEntry(const zip::ZipEntry& entry) {
  constexpr std::uint16_t kEncryption =
      zip::flag::kEncrypted | zip::flag::kStrongEncryption | zip::flag::kMaskedHeaders;
  return (entry.flags & kEncryption) == 0 &&
         (entry.method == zip::method::kStored || entry.method == zip::method::kDeflated);
}

// Whether the directory's entries are, one to one and in order, those the manifest lists.
bool DirectoryIsTheManifests(const std::vector<zip::ZipEntry>& entries, const PackageManifest& manifest) {
  if (entries.size() != manifest.entries.size()) return false;
  const std::vector<zip::ExpectedEntry> expected = ExpectedEntriesOf(manifest);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].rawName != manifest.entries[i].storedName || !zip::DescribesExpectedEntry(entries[i], expected[i]) ||
        !IsSignableEntry(entries[i])) {
      return false;
    }
  }
  return true;
}

// The file's last bytes in place, and zeros before them: what a caller holds before it knows
// where the tail begins.
class LastBytesSource final : public zip::ArchiveSource {
 public:
  LastBytesSource(std::string_view lastBytes, std::uint64_t fileSize)
      : lastBytes_(lastBytes.substr(lastBytes.size() - std::min<std::uint64_t>(lastBytes.size(), fileSize))),
        fileSize_(fileSize),
        start_(fileSize - lastBytes_.size()) {}
  std::uint64_t Size() const override { return fileSize_; }
  size_t ReadAt(std::uint64_t offset, void* buffer, size_t size) const override {
    if (offset >= fileSize_) return 0;
    const size_t count = static_cast<size_t>(std::min<std::uint64_t>(size, fileSize_ - offset));
    auto* out = static_cast<char*>(buffer);
    for (size_t i = 0; i < count; ++i) {
      const std::uint64_t at = offset + i;
      out[i] = at >= start_ ? lastBytes_[static_cast<size_t>(at - start_)] : '\0';
    }
    return count;
  }

 private:
  std::string_view lastBytes_;
  std::uint64_t fileSize_;
  std::uint64_t start_;
};

}  // namespace

std::string UnpackedNameOf(const ManifestEntry& entry) {
  return zip::DecodeEntryName(entry.storedName, entry.nameEncoding == NameEncoding::Utf8);
}

std::vector<zip::ExpectedEntry> ExpectedEntriesOf(const PackageManifest& manifest) {
  std::vector<zip::ExpectedEntry> expected;
  expected.reserve(manifest.entries.size());
  for (const ManifestEntry& entry : manifest.entries) {
    expected.push_back(
        {UnpackedNameOf(entry), entry.size, entry.dosAttributes, entry.dosDate, entry.dosTime, entry.sha256});
  }
  return expected;
}

SignedPackage CheckSignedPackage(const zip::ArchiveSource& source, const std::string& path,
                                 std::string_view publicKey) {
  const std::optional<std::string> publicPoint = ParsePackagePublicKey(publicKey);
  if (!publicPoint) Refuse(SignatureProblem::InvalidKey);
  PackageEnd end;
  PackageSignatureComment comment = ReadPackageSignatureComment(source, path, &end);
  if (comment.keyId != PackageKeyId(*publicPoint)) Refuse(SignatureProblem::OtherKey);

  ManifestPlace place = LocateManifest(source, path, end.endRecordOffset);
  const std::string text = ReadExactly(source, place.dataOffset, place.size, path);
  const platform::Sha256Digest message =
      platform::Sha256::Of(SignedPackageMessage(comment.release, platform::Sha256::Of(text)));
  bool good = false;
  try {
    good = platform::VerifyEcdsaP256(*publicPoint, message, comment.signature);
  } catch (const platform::CryptoError&) {
    Refuse(SignatureProblem::InvalidKey);
  }
  if (!good) Refuse(SignatureProblem::Mismatch);
  // Signed, so only the CRC-32 field changed: every ZIP tool that reads the manifest checks it.
  if (zip::Crc32(text) != place.crc32) Refuse(SignatureProblem::Damaged);
  // Signed, so the vendor's tool wrote it; a manifest it cannot read is one this updater cannot use.
  std::optional<PackageManifest> manifest = ParsePackageManifest(text);
  if (!manifest || RefusedPackageNames(manifest->entries)) Refuse(SignatureProblem::Damaged);

  std::vector<zip::ZipEntry> entries = std::move(place.directory.entries);
  entries.pop_back();
  if (!DirectoryIsTheManifests(entries, *manifest)) Refuse(SignatureProblem::Mismatch);
  return {std::move(comment.release), std::move(*manifest), std::move(entries), place.localHeader};
}

SignedPackage VerifySignedPackage(const zip::ArchiveSource& source, const std::string& path, std::string_view publicKey,
                                  const PackageRelease& expected) {
  SignedPackage package = CheckSignedPackage(source, path, publicKey);
  if (package.release.product != expected.product) Refuse(SignatureProblem::OtherProduct);
  if (package.release.version != expected.version) Refuse(SignatureProblem::OtherRelease);
  return package;
}

std::optional<std::uint64_t> ManifestInPlace(const zip::ArchiveSource& source, const std::string& path,
                                             std::uint64_t endRecordOffset) {
  try {
    return LocateManifest(source, path, endRecordOffset).localHeader;
  } catch (const PackageSignatureError&) {
    return std::nullopt;
  }
}

std::optional<ByteRange> SignedPackageTail(std::string_view lastBytes, std::uint64_t fileSize) {
  const LastBytesSource source(lastBytes, fileSize);
  const std::optional<PackageEnd> end = FindPackageEnd(source, "the package's last bytes");
  if (!end || end->endRecordOffset < kManifestRecordSize) return std::nullopt;
  std::string endRecord(zip::kEndRecordFixedSize, '\0');
  source.ReadAt(end->endRecordOffset, endRecord.data(), endRecord.size());
  std::string record(kManifestRecordSize, '\0');
  source.ReadAt(end->endRecordOffset - kManifestRecordSize, record.data(), record.size());
  const std::optional<std::uint32_t> offset = ManifestRecordOffset(record);
  if (!SignedEndRecordFields(endRecord, end->endRecordOffset) || !offset ||
      *offset >= end->endRecordOffset - kManifestRecordSize || fileSize - *offset > kSignedPackageTailMaxSize) {
    return std::nullopt;
  }
  return ByteRange{*offset, fileSize - *offset};
}

}  // namespace zura::update
