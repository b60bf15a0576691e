#pragma once
// Where the reader gets the archive's bytes: the package file, or memory in tests.

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/file.h"

namespace zura::zip {

class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Reads up to size bytes at offset and returns how many were read: fewer only at the end.
  // Errors of the medium are exceptions and end the unpacking.
  virtual size_t ReadAt(std::uint64_t offset, void* buffer, size_t size) const = 0;
};

class MemorySource final : public ArchiveSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  size_t ReadAt(std::uint64_t offset, void* buffer, size_t size) const override {
    if (offset >= bytes_.size()) return 0;
    const size_t count = std::min<std::uint64_t>(size, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, count);
    return count;
  }

 private:
  std::string_view bytes_;
};

class FileSource final : public ArchiveSource {
 public:
  explicit FileSource(platform::ReadOnlyFile file) : file_(std::move(file)) {}
  std::uint64_t Size() const override { return file_.Size(); }
  size_t ReadAt(std::uint64_t offset, void* buffer, size_t size) const override {
    return file_.ReadAt(offset, buffer, size);
  }

 private:
  platform::ReadOnlyFile file_;
};

// A file the caller holds open and goes on holding after the unpacking.
class OpenFileSource final : public ArchiveSource {
 public:
  explicit OpenFileSource(const platform::ReadOnlyFile& file) : file_(file) {}
  std::uint64_t Size() const override { return file_.Size(); }
  size_t ReadAt(std::uint64_t offset, void* buffer, size_t size) const override {
    return file_.ReadAt(offset, buffer, size);
  }

 private:
  const platform::ReadOnlyFile& file_;
};

}  // namespace zura::zip
