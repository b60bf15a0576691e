#include "zip/directory.h"

#include <zlib.h>

#include <algorithm>
#include <optional>

#include "platform/codepage.h"
#include "zip/byte_order.h"
#include "zip/extra_fields.h"
#include "zip/local_header.h"
#include "zip/record_layout.h"
#include "zip/zip_error.h"

namespace zura::zip {

namespace {

constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t kDescriptorSignature = 0x08074B50;

constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr size_t kScanChunk = 1 << 20;
// How much of a central directory is held at once: the directory is read in pieces, so what is
// allocated follows the records found, never the size an end record declares.
constexpr size_t kDirectoryPiece = 1 << 20;

std::string ReadBytes(const ArchiveSource& source, std::uint64_t offset, size_t size) {
  std::string bytes(size, '\0');
  bytes.resize(source.ReadAt(offset, bytes.data(), size));
  return bytes;
}

void SetName(ZipEntry& entry, std::string_view unicodePath) {
  // Info-ZIP's Unicode path field: version 1, the CRC-32 of the stored name it stands for, the
  // name in UTF-8. A stale field (the name was changed by a tool that ignores it) is not used.
  if (!(entry.flags & flag::kUtf8Name) && unicodePath.size() > 5 && unicodePath[0] == 1) {
    ByteCursor cursor(unicodePath.substr(1));
    const std::uint32_t nameCrc = cursor.U32();
    const auto* raw = reinterpret_cast<const Bytef*>(entry.rawName.data());
    if (nameCrc == crc32_z(0, raw, entry.rawName.size())) {
      entry.name = DecodeEntryName(std::string(unicodePath.substr(5)), true);
      return;
    }
  }
  entry.name = DecodeEntryName(entry.rawName, (entry.flags & flag::kUtf8Name) != 0);
}

// A central directory's bytes up to its end, read piece by piece as its records are taken.
class DirectoryBytes {
 public:
  DirectoryBytes(const ArchiveSource& source, std::uint64_t end) : source_(source), end_(end) {}

  // The count bytes at offset, or fewer where the directory or the file ends first.
  std::string_view At(std::uint64_t offset, size_t count) {
    const std::uint64_t available = end_ - std::min(end_, offset);
    count = static_cast<size_t>(std::min<std::uint64_t>(count, available));
    if (offset < pieceStart_ || offset + count > pieceStart_ + piece_.size()) {
      const size_t want = static_cast<size_t>(std::min<std::uint64_t>(std::max(count, kDirectoryPiece), available));
      piece_.resize(want);
      piece_.resize(source_.ReadAt(offset, piece_.data(), want));
      pieceStart_ = offset;
    }
    return std::string_view(piece_).substr(static_cast<size_t>(offset - pieceStart_), count);
  }

 private:
  const ArchiveSource& source_;
  std::uint64_t end_;
  std::string piece_;
  std::uint64_t pieceStart_ = 0;
};

// The central directory that ends at endOffset, declared to hold cdSize bytes from cdOffset.
// Nothing when it cannot be read.
std::optional<CentralDirectory> ReadCentralDirectory(const ArchiveSource& source, std::uint64_t endOffset,
                                                     std::uint64_t cdOffset, std::uint64_t cdSize) {
  if (cdSize > endOffset) return std::nullopt;
  // Junk before the archive (a stub, say) shifts every offset by the same amount; the directory's
  // real place is found from its end, where the end record lies.
  const std::uint64_t actualStart = endOffset - cdSize;
  std::uint64_t start = actualStart;
  std::uint64_t shift = 0;
  if (actualStart >= cdOffset) {
    shift = actualStart - cdOffset;
  } else if (cdOffset < endOffset) {
    start = cdOffset;  // a directory size that is too large: trust the offset instead
  } else {
    return std::nullopt;
  }
  DirectoryBytes directory(source, endOffset);

  CentralDirectory found;
  found.offset = start;
  found.end = endOffset;
  found.shifted = start != cdOffset;
  std::vector<ZipEntry>& entries = found.entries;
  std::uint64_t position = start;
  for (;;) {
    const std::string_view fixed = directory.At(position, kCentralRecordFixedSize);
    if (fixed.size() < kCentralRecordFixedSize) break;
    ByteCursor header(fixed);
    if (header.U32() != kCentralRecordSignature) break;
    ZipEntry entry;
    header.Skip(4);  // version made by, version needed
    const SharedFieldsRest rest = ReadSharedFields(header, entry);
    const std::uint16_t commentLength = header.U16();
    header.Skip(4);  // disk number, internal attributes
    entry.externalAttributes = header.U32();
    const std::uint32_t offset32 = header.U32();
    const size_t recordSize = kCentralRecordFixedSize + rest.nameLength + rest.extraLength + commentLength;
    // A record that runs past the directory makes the whole directory unreadable, and so does one
    // record more than any archive this reader takes.
    const std::string_view record = directory.At(position, recordSize);
    if (record.size() < recordSize || entries.size() == kMaxArchiveEntries) return std::nullopt;
    ByteCursor variable(record.substr(kCentralRecordFixedSize));
    entry.rawName = std::string(variable.Bytes(rest.nameLength));
    const Extras extras = ParseExtras(variable.Bytes(rest.extraLength));

    std::uint64_t offset = offset32;
    ApplyZip64(extras.zip64, rest.uncompressed32, rest.compressed32, offset32, entry, &offset);
    entry.localHeaderOffset = offset + shift;
    SetName(entry, extras.unicodePath);
    entries.push_back(std::move(entry));
    found.lastRecordOffset = position;
    position += recordSize;
  }
  found.whole = position == endOffset;
  return found;
}

// The directory described by the end record at endOffset (with its ZIP64 records before it).
std::optional<CentralDirectory> ReadFromEndRecord(const ArchiveSource& source, std::uint64_t endOffset,
                                                  std::string_view endRecord) {
  ByteCursor end(endRecord);
  // Signature, disk numbers and entry counts: the count is taken from the records themselves,
  // since it wraps past 65,535.
  end.Skip(12);
  std::uint64_t cdSize = end.U32();
  std::uint64_t cdOffset = end.U32();
  std::uint64_t cdEnd = endOffset;
  bool zip64 = false;

  if (endOffset >= kZip64LocatorSize) {
    const std::string locator = ReadBytes(source, endOffset - kZip64LocatorSize, kZip64LocatorSize);
    ByteCursor locatorCursor(locator);
    if (locator.size() == kZip64LocatorSize && locatorCursor.U32() == kZip64LocatorSignature) {
      locatorCursor.Skip(4);
      const std::uint64_t declared = locatorCursor.U64();
      // The ZIP64 end record normally lies right before its locator; junk before the archive
      // moves it away from its declared offset.
      const std::uint64_t locatorOffset = endOffset - kZip64LocatorSize;
      for (const std::uint64_t candidate :
           {declared, locatorOffset >= kZip64EndSize ? locatorOffset - kZip64EndSize : declared}) {
        if (locatorOffset < kZip64EndSize || candidate > locatorOffset - kZip64EndSize) continue;
        const std::string record = ReadBytes(source, candidate, kZip64EndSize);
        ByteCursor recordCursor(record);
        if (record.size() < kZip64EndSize || recordCursor.U32() != kZip64EndSignature) continue;
        recordCursor.Skip(36);
        cdSize = recordCursor.U64();
        cdOffset = recordCursor.U64();
        cdEnd = candidate;
        zip64 = true;
        break;
      }
    }
  }
  std::optional<CentralDirectory> directory = ReadCentralDirectory(source, cdEnd, cdOffset, cdSize);
  if (directory) directory->zip64 = zip64;
  return directory;
}

std::optional<std::uint64_t> FindSignature(const ArchiveSource& source, std::uint64_t from, std::uint32_t signature) {
  const std::uint64_t size = source.Size();
  if (from >= size) return std::nullopt;
  std::string chunk(static_cast<size_t>(std::min<std::uint64_t>(kScanChunk, size - from)), '\0');
  while (from + 4 <= size) {
    const size_t got = source.ReadAt(from, chunk.data(), chunk.size());
    if (got < 4) return std::nullopt;
    const std::string_view view(chunk.data(), got);
    for (size_t at = view.find("PK"); at != std::string_view::npos && at + 4 <= got; at = view.find("PK", at + 1)) {
      if (ByteCursor(view.substr(at, 4)).U32() == signature) return from + at;
    }
    // The next chunk overlaps by three bytes, so a signature across the boundary is found.
    from += got - 3;
  }
  return std::nullopt;
}

// Where the deflated data starting at dataStart ends, found by inflating it. Nothing when it does
// not inflate to its end.
std::optional<std::uint64_t> DeflatedLength(const ArchiveSource& source, std::uint64_t dataStart) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
  const std::uint64_t available = source.Size() - std::min(source.Size(), dataStart);
  std::string input(static_cast<size_t>(std::min<std::uint64_t>(kScanChunk, available)), '\0');
  std::string output(64 * 1024, '\0');  // thrown away: only the length is wanted
  std::uint64_t position = dataStart;
  std::optional<std::uint64_t> length;
  for (;;) {
    if (stream.avail_in == 0) {
      const size_t got = source.ReadAt(position, input.data(), input.size());
      if (got == 0) break;
      position += got;
      stream.next_in = reinterpret_cast<Bytef*>(input.data());
      stream.avail_in = static_cast<uInt>(got);
    }
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      length = stream.total_in;
      break;
    }
    if (result != Z_OK) break;
  }
  inflateEnd(&stream);
  return length;
}

// The data descriptor after an entry's data: CRC-32 and the two sizes, with or without its
// signature, with 8-byte sizes in ZIP64 archives. Fills the entry when the descriptor agrees
// with the data's length; returns the offset after it.
std::optional<std::uint64_t> ReadDescriptor(const ArchiveSource& source, std::uint64_t at, std::uint64_t dataLength,
                                            bool zip64, ZipEntry& entry) {
  const std::string bytes = ReadBytes(source, at, 24);
  ByteCursor cursor(bytes);
  size_t skip = 0;
  if (bytes.size() >= 4 && cursor.U32() == kDescriptorSignature) skip = 4;
  const size_t sizeWidth = zip64 ? 8 : 4;
  if (bytes.size() < skip + 4 + 2 * sizeWidth) return std::nullopt;
  ByteCursor fields(std::string_view(bytes).substr(skip));
  const std::uint32_t crc = fields.U32();
  const std::uint64_t compressed = zip64 ? fields.U64() : fields.U32();
  const std::uint64_t uncompressed = zip64 ? fields.U64() : fields.U32();
  if (compressed != (zip64 ? dataLength : (dataLength & kMax32))) return std::nullopt;
  entry.crc32 = crc;
  entry.compressedSize = dataLength;
  entry.uncompressedSize = uncompressed;
  return at + skip + 4 + 2 * sizeWidth;
}

// Stored or encrypted data with a descriptor: its end is the descriptor signature whose
// compressed size matches the distance from the data's start.
std::optional<std::uint64_t> DescribedLength(const ArchiveSource& source, std::uint64_t dataStart, bool zip64) {
  for (std::uint64_t from = dataStart;;) {
    const std::optional<std::uint64_t> found = FindSignature(source, from, kDescriptorSignature);
    if (!found) return std::nullopt;
    ZipEntry probe;
    if (ReadDescriptor(source, *found, *found - dataStart, zip64, probe)) return *found - dataStart;
    from = *found + 1;
  }
}

// The entries of an archive without a usable central directory, in file order.
std::vector<ZipEntry> ScanLocalHeaders(const ArchiveSource& source) {
  std::vector<ZipEntry> entries;
  const std::uint64_t size = source.Size();
  std::uint64_t from = 0;
  while (const std::optional<std::uint64_t> found = FindSignature(source, from, kLocalHeaderSignature)) {
    const std::optional<size_t> headerSize = LocalHeaderSize(ReadBytes(source, *found, kLocalHeaderFixedSize));
    if (!headerSize) break;
    const std::string header = ReadBytes(source, *found, *headerSize);
    if (header.size() < *headerSize) break;  // cut off inside its header
    Extras extras;
    ZipEntry entry = ParseLocalHeader(header, &extras);
    entry.localHeaderOffset = *found;
    SetName(entry, extras.unicodePath);
    // Without the central directory nothing tells a folder but its name.
    if (!entry.name.empty() && entry.name.back() == '\\') entry.externalAttributes = 0x10;

    const std::uint64_t dataStart = *found + *headerSize;
    std::uint64_t next = dataStart;
    if ((entry.flags & flag::kDataDescriptor) != 0) {
      const bool zip64 = !extras.zip64.empty();
      std::optional<std::uint64_t> length;
      if (entry.method == method::kDeflated && !entry.IsEncrypted()) length = DeflatedLength(source, dataStart);
      if (!length) length = DescribedLength(source, dataStart, zip64);
      std::optional<std::uint64_t> after;
      if (length) after = ReadDescriptor(source, dataStart + *length, *length, zip64, entry);
      if (after) {
        next = *after;
      } else {
        // Its end cannot be found: the entry runs to the end of the file and fails its checks.
        entry.compressedSize = size - std::min(size, dataStart);
      }
    } else if (dataStart + entry.compressedSize <= size) {
      next = dataStart + entry.compressedSize;
    }
    // As many entries as a directory may list, and no more: past that the file is no package.
    if (entries.size() == kMaxArchiveEntries) throw InvalidArchiveError();
    entries.push_back(std::move(entry));
    from = std::max(next, *found + 1);
  }
  return entries;
}

}  // namespace

std::string DecodeEntryName(const std::string& rawName, bool isUtf8) {
  std::string name = isUtf8 ? rawName : platform::OemToUtf8(rawName);
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

std::vector<ZipEntry> ReadDirectory(const ArchiveSource& source) {
  // The end record is the last thing in an archive, followed by at most a 65,535-byte comment;
  // whatever trails that is junk and is looked past.
  const std::uint64_t size = source.Size();
  const std::uint64_t tailStart = size > kEndRecordFixedSize + 0xFFFF + kEndRecordFixedSize
                                      ? size - (kEndRecordFixedSize + 0xFFFF + kEndRecordFixedSize)
                                      : 0;
  const std::string tail = ReadBytes(source, tailStart, static_cast<size_t>(size - tailStart));
  for (size_t at = tail.size() >= kEndRecordFixedSize ? tail.size() - kEndRecordFixedSize + 1 : 0; at-- > 0;) {
    if (tail[at] != 'P' || ByteCursor(std::string_view(tail).substr(at, 4)).U32() != kEndRecordSignature) continue;
    std::optional<CentralDirectory> directory =
        ReadFromEndRecord(source, tailStart + at, std::string_view(tail).substr(at, kEndRecordFixedSize));
    if (directory && !directory->entries.empty()) return std::move(directory->entries);
  }
  std::vector<ZipEntry> scanned = ScanLocalHeaders(source);
  if (scanned.empty()) throw InvalidArchiveError();
  return scanned;
}

std::optional<CentralDirectory> ReadCentralDirectoryAt(const ArchiveSource& source, std::uint64_t endRecordOffset) {
  const std::string endRecord = ReadBytes(source, endRecordOffset, kEndRecordFixedSize);
  if (endRecord.size() < kEndRecordFixedSize || ByteCursor(endRecord).U32() != kEndRecordSignature) return std::nullopt;
  return ReadFromEndRecord(source, endRecordOffset, endRecord);
}

}  // namespace zura::zip
