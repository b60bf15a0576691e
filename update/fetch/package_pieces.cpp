/*
 * Stores scattered parts of a package one after the other in a local file and presents them as an
 * archive of the full package size. Add appends bytes and records in pieces_ where each part
 * belongs in the package and where it lies in the file. Source then closes the writer and opens
 * the file for reading, so all parts have to be added before it is first called.
 */
#include "update/fetch/package_pieces.h"

#include <algorithm>
#include <cstring>

namespace zura::update {

// Refers to the owner's map instead of copying it, so it must not outlive the PackagePieces that
// made it.
class PackagePieces::PiecesSource final : public zip::ArchiveSource {
 public:
  PiecesSource(platform::ReadOnlyFile file, const std::map<std::uint64_t, Piece>& pieces, std::uint64_t size)
      : file_(std::move(file)), pieces_(pieces), size_(size) {}

  std::uint64_t Size() const override { return size_; }

  // Zeroes the buffer first, then copies in whatever pieces overlap the span. With one piece of 50
  // bytes at 100, reading 100 bytes at 80 gives 20 zeros, the 50 bytes, and 30 zeros.
  size_t ReadAt(std::uint64_t offset, void* buffer, size_t size) const override {
    if (offset >= size_) return 0;
    const size_t count = static_cast<size_t>(std::min<std::uint64_t>(size, size_ - offset));
    auto* out = static_cast<char*>(buffer);
    std::memset(out, 0, count);
    const std::uint64_t end = offset + count;
    // The first piece that may reach into the span is the last one that starts at or before it.
    auto piece = pieces_.upper_bound(offset);
    if (piece != pieces_.begin()) --piece;
    for (; piece != pieces_.end() && piece->first < end; ++piece) {
      const std::uint64_t from = std::max(offset, piece->first);
      const std::uint64_t to = std::min(end, piece->first + piece->second.size);
      // The piece stepped back to may end before offset; it then has nothing to give.
      if (from >= to) continue;
      const size_t length = static_cast<size_t>(to - from);
      const std::uint64_t inFile = piece->second.fileOffset + (from - piece->first);
      if (file_.ReadAt(inFile, out + (from - offset), length) != length) {
        throw platform::FileError("Cannot read file: the package's parts are cut short");
      }
    }
    return count;
  }

 private:
  platform::ReadOnlyFile file_;
  const std::map<std::uint64_t, Piece>& pieces_;
  std::uint64_t size_;
};

PackagePieces::PackagePieces(std::string path, std::uint64_t packageSize)
    : path_(std::move(path)), packageSize_(packageSize), writer_(platform::NewFile::Create(path_)) {
  if (!writer_) throw platform::FileError("Cannot create file \"" + path_ + "\".");
}

// Defined here because destroying source_ needs the complete PiecesSource, which the header only
// declares.
PackagePieces::~PackagePieces() = default;

void PackagePieces::Add(std::uint64_t offset, std::string_view bytes) {
  if (bytes.empty()) return;
  if (!writer_ || !writer_->Write(bytes.data(), bytes.size())) {
    throw platform::FileError("Cannot write file \"" + path_ + "\".");
  }
  // A part that continues the one before it in the package and in the file grows that piece.
  if (!pieces_.empty()) {
    auto last = std::prev(pieces_.end());
    // Both ends must meet, since a piece maps one run of the package to one run of the file.
    // Blocks of one download that arrive in order therefore stay a single map entry.
    if (last->first + last->second.size == offset && last->second.fileOffset + last->second.size == written_) {
      last->second.size += bytes.size();
      written_ += bytes.size();
      return;
    }
  }
  pieces_[offset] = {bytes.size(), written_};
  written_ += bytes.size();
}

// Moves at forward over touching pieces and fails at the first gap. An empty range counts as held.
bool PackagePieces::Holds(const ByteRange& range) const {
  std::uint64_t at = range.offset;
  const std::uint64_t end = range.offset + range.size;
  auto piece = pieces_.upper_bound(at);
  if (piece != pieces_.begin()) --piece;
  for (; piece != pieces_.end() && at < end; ++piece) {
    if (piece->first > at) return false;
    at = std::max(at, piece->first + piece->second.size);
  }
  return at >= end;
}

const zip::ArchiveSource& PackagePieces::Source() {
  if (!source_) {
    if (writer_) {
      // No flush: the parts are read back at once and deleted with the package file.
      const bool closed = writer_->Close();
      // From here on Add throws, so the file cannot change under the source that reads it.
      writer_.reset();
      if (!closed) throw platform::FileError("Cannot write file \"" + path_ + "\".");
    }
    source_ = std::make_unique<PiecesSource>(platform::ReadOnlyFile::OpenExisting(path_), pieces_, packageSize_);
  }
  return *source_;
}

}  // namespace zura::update
