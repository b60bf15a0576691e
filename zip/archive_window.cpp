/*
 * Answers from the buffer when it covers the request, otherwise refills it from exactly the
 * requested offset, dropping what it held.
 */
#include "zip/archive_window.h"

#include <algorithm>

namespace zura::zip {

std::span<const unsigned char> ArchiveWindow::At(std::uint64_t offset, size_t minimum, std::uint64_t needed) {
  const std::uint64_t archiveSize = source_.Size();
  const std::uint64_t end = start_ + size_;
  // std::clamp below is undefined if its lower bound exceeds kSize.
  minimum = std::min(minimum, kSize);
  if (offset >= start_ && offset < end && (end - offset >= minimum || end == archiveSize)) {
    return {buffer_.get() + (offset - start_), static_cast<size_t>(end - offset)};
  }

  // A fresh window has start_ and end at 0, so a first request at offset 0 fills it whole.
  const bool readingOn = offset >= start_ && offset <= end;
  std::uint64_t wanted = readingOn ? kSize : std::clamp<std::uint64_t>(needed, minimum, kSize);
  wanted = std::min(wanted, offset < archiveSize ? archiveSize - offset : 0);
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<unsigned char[]>(kSize);
  start_ = offset;
  size_ = 0;  // nothing valid should the read fail
  size_ = source_.ReadAt(offset, buffer_.get(), static_cast<size_t>(wanted));
  return {buffer_.get(), size_};
}

}  // namespace zura::zip
