#pragma once
// The archive read ahead in large pieces. Entries usually follow each other in the file in the
// order they are unpacked, so one read brings the local headers and data of many small entries,
// and the decoder takes the bytes where they were read instead of copying them once more.

#include <cstdint>
#include <memory>
#include <span>

#include "zip/archive_source.h"

namespace zura::zip {

class ArchiveWindow {
 public:
  // Large enough that the system call and its fixed costs disappear behind the copy.
  static constexpr size_t kSize = 1 << 20;

  explicit ArchiveWindow(const ArchiveSource& source) : source_(source) {}
  ArchiveWindow(const ArchiveWindow&) = delete;
  ArchiveWindow& operator=(const ArchiveWindow&) = delete;

  const ArchiveSource& Source() const { return source_; }

  // The archive's bytes from offset on, as many as the window holds, and at least minimum of
  // them unless the archive ends first (then everything up to its end, possibly nothing).
  // needed is how many bytes from offset the caller expects to take: reading on from where the
  // window ends fills the whole window, but after a jump (entries out of file order) only what
  // is needed is read, so such an archive costs no more than reading each entry by itself.
  // The bytes stay valid until the next call. Errors of the medium are exceptions.
  std::span<const unsigned char> At(std::uint64_t offset, size_t minimum, std::uint64_t needed);

 private:
  const ArchiveSource& source_;
  // Not zeroed: only what a read fills is ever looked at.
  std::unique_ptr<unsigned char[]> buffer_;
  std::uint64_t start_ = 0;
  size_t size_ = 0;
};

}  // namespace zura::zip
