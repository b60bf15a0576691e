#pragma once
// An archive at the end of a file far larger than the bytes a test holds: the bytes before it read
// as zeros, as in a file of which only the tail was fetched, so a test sees what a reader asks for
// without gigabytes to give it.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "zip/archive_source.h"

namespace zura::test {

// The bytes at the end of a file of fileSize bytes; notes the largest read asked of it and the
// lowest offset read.
class PaddedSource final : public zip::ArchiveSource {
 public:
  PaddedSource(std::string bytes, std::uint64_t fileSize) : bytes_(std::move(bytes)), fileSize_(fileSize) {}
  std::uint64_t Size() const override { return fileSize_; }
  size_t ReadAt(std::uint64_t offset, void* buffer, size_t size) const override {
    largestRead = std::max(largestRead, size);
    lowestOffset = std::min(lowestOffset, offset);
    if (offset >= fileSize_) return 0;
    const size_t count = static_cast<size_t>(std::min<std::uint64_t>(size, fileSize_ - offset));
    const std::uint64_t start = fileSize_ - bytes_.size();
    auto* out = static_cast<char*>(buffer);
    for (size_t i = 0; i < count; ++i) out[i] = offset + i < start ? '\0' : bytes_[offset + i - start];
    return count;
  }
  mutable size_t largestRead = 0;
  mutable std::uint64_t lowestOffset = ~std::uint64_t{0};

 private:
  std::string bytes_;
  std::uint64_t fileSize_;
};

}  // namespace zura::test
