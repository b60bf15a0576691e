/*
 * Copies one file block by block into a newly created one, sets time and attributes through the
 * same handle, and gathers failures in one flag, so a begun copy is kept whole or removed.
 */
#include "update/staging/durable_copy.h"

#include <optional>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"

namespace zura {

namespace {

constexpr size_t kCopyBlock = 1024 * 1024;
// The attributes a file takes through its handle; compression and the like are the file system's.
constexpr std::uint32_t kSettableAttributes = platform::kAttributeReadOnly | platform::kAttributeHidden |
                                              platform::kAttributeSystem | platform::kAttributeArchive |
                                              platform::kAttributeTemporary | platform::kAttributeNotContentIndexed;

bool CopyContent(const platform::ReadOnlyFile& from, platform::NewFile& to) {
  std::vector<char> buffer(kCopyBlock);
  // With full reads a 2.5 MiB file takes three rounds; an empty file takes none and counts as
  // copied.
  for (std::uint64_t offset = 0; offset < from.Size();) {
    const size_t got = from.ReadAt(offset, buffer.data(), buffer.size());
    // A read of zero bytes before the expected size is a failure; going on would loop forever.
    if (got == 0 || !to.Write(buffer.data(), got)) return false;
    offset += got;
  }
  return true;
}

}  // namespace

bool CopyFileDurably(const std::string& source, const std::string& destination) {
  const std::optional<std::uint32_t> attributes = platform::ReadAttributes(source);
  const auto lastWrite = platform::ReadLastWriteTime(source);
  if (!attributes || !lastWrite || (*attributes & platform::kAttributeDirectory) != 0) return false;
  std::optional<platform::NewFile> copy = platform::NewFile::Create(destination);
  // Nothing was created, so there is nothing of this call's to remove.
  if (!copy) return false;
  bool whole = false;
  try {
    const std::optional<platform::ReadOnlyFile> original = platform::ReadOnlyFile::Open(source);
    whole = original && CopyContent(*original, *copy);
  } catch (const platform::FileError&) {
    whole = false;
  }
  // The attributes last: a read-only one would refuse the time.
  whole = whole && copy->SetLastWriteTime(*lastWrite) && copy->SetAttributes(*attributes & kSettableAttributes) && copy->Flush();
  // Close stands first so that it runs after a failure too, before the file is removed.
  if (copy->Close() && whole) return true;
  platform::RemoveFileForced(destination);
  return false;
}

}  // namespace zura
