#pragma once
// The parts of a package read from the storage so far, kept in one local file one after the other,
// and read back as the package itself: a byte that was not read reads as zero, so whatever is
// decoded from such a byte fails its check, and the ZIP reader works on the package as if it were
// whole. The file lies where the whole package would, and goes the same way.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "update/package/signed_package.h"
#include "zip/archive_source.h"

namespace zura::update {

class PackagePieces {
 public:
  // Creates the file at path, where nothing may exist yet. platform::FileError when it cannot.
  PackagePieces(std::string path, std::uint64_t packageSize);
  ~PackagePieces();
  PackagePieces(const PackagePieces&) = delete;
  PackagePieces& operator=(const PackagePieces&) = delete;

  // Keeps bytes of the package that begin at offset; the parts of different calls never overlap.
  // platform::FileError when they cannot be written.
  void Add(std::uint64_t offset, std::string_view bytes);
  bool Holds(const ByteRange& range) const;

  // The package as read so far, for reading only: the file is closed first.
  // platform::FileError when that fails.
  const zip::ArchiveSource& Source();

 private:
  class PiecesSource;
  struct Piece {
    std::uint64_t size = 0;
    std::uint64_t fileOffset = 0;
  };

  std::string path_;
  std::uint64_t packageSize_;
  std::optional<platform::NewFile> writer_;
  std::uint64_t written_ = 0;
  std::map<std::uint64_t, Piece> pieces_;  // by their offset in the package
  std::unique_ptr<PiecesSource> source_;
};

}  // namespace zura::update
