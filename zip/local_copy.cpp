#include "zip/local_copy.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/file.h"
#include "zip/zip_error.h"

namespace zura::zip {

namespace {

constexpr size_t kBlockSize = size_t{1} << 20;

}  // namespace

void CopyLocalContent(const std::string& path, const ZipEntry& entry, EntrySink& sink) {
  try {
    const std::optional<platform::ReadOnlyFile> file = platform::ReadOnlyFile::Open(path);
    if (!file) throw FileNotFoundError(path);
    // A copy of another size is not the entry's content: nothing of it reaches the sink.
    if (file->Size() != entry.uncompressedSize) throw BadDataError();
    const auto block = std::make_unique_for_overwrite<unsigned char[]>(kBlockSize);
    uLong crc = crc32_z(0, nullptr, 0);
    std::uint64_t offset = 0;
    while (offset < entry.uncompressedSize) {
      const size_t want = static_cast<size_t>(std::min<std::uint64_t>(kBlockSize, entry.uncompressedSize - offset));
      const size_t got = file->ReadAt(offset, block.get(), want);
      if (got == 0) throw BadDataError();  // the file shrank while it was read
      crc = crc32_z(crc, block.get(), got);
      sink.Write(block.get(), got);
      offset += got;
    }
    if (static_cast<std::uint32_t>(crc) != entry.crc32) throw BadDataError();
  } catch (const platform::FileError& error) {
    throw ZipError(native_error::kBadData, error.what());
  }
}

}  // namespace zura::zip
