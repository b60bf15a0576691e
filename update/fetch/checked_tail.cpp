/*
 * Fetches the end of a listed package into memory and has its signature checked there.
 * ReadCheckedTail reads up to kTailRead bytes, asks SignedPackageTail where the signed part
 * begins, fetches the missing front when the first read was too short, and passes the result to
 * VerifySignedPackage through a TailSource. Failing to read ends in TailUnavailable, while bytes
 * that were read but do not pass end in PackageSignatureError, and callers treat the two
 * differently.
 */
#include "update/fetch/checked_tail.h"

#include <algorithm>
#include <cstring>

namespace zura::update {

namespace {

// Everything the signed form puts at the end lies in the last 64 KiB (SignedPackageTail).
constexpr size_t kEndSearch = 64 * 1024;

// Returns exactly size bytes or throws TailUnavailable, so callers can compute offsets from the
// length of the result.
std::string ReadRange(storage::TCloudStorage& storage, const storage::TCloudItem& item, std::uint64_t offset,
                      std::uint64_t size) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(size));
  try {
    storage.ReadRange(
        item, offset, size,
        [&](std::string_view block) {
          // The subtraction cannot wrap, because this check keeps bytes.size() from ever exceeding
          // size.
          if (block.size() > size - bytes.size()) throw TailUnavailable("more bytes than asked for");
          bytes.append(block);
        },
        {0, static_cast<std::int64_t>(size)});
  } catch (const TailUnavailable&) {
    throw;
  } catch (const std::exception& error) {
    throw TailUnavailable(error.what());
  }
  if (bytes.size() != size) throw TailUnavailable("fewer bytes than asked for");
  return bytes;
}

}  // namespace

// Keeps a reference to tail, so the string must outlive the source. A tail longer than the package
// gives start_ 0 instead of wrapping.
TailSource::TailSource(const std::string& tail, std::uint64_t packageSize)
    : tail_(tail), size_(packageSize), start_(packageSize - std::min<std::uint64_t>(packageSize, tail.size())) {}

size_t TailSource::ReadAt(std::uint64_t offset, void* buffer, size_t size) const {
  if (offset >= size_) return 0;
  const size_t count = static_cast<size_t>(std::min<std::uint64_t>(size, size_ - offset));
  auto* out = static_cast<char*>(buffer);
  std::memset(out, 0, count);
  // With size_ 1000 and a tail of 300 bytes, start_ is 700: reading 100 bytes at 650 gives 50
  // zeros, then the tail's first 50 bytes.
  const std::uint64_t from = std::max(offset, start_);
  if (from < offset + count) {
    std::memcpy(out + (from - offset), tail_.data() + (from - start_), static_cast<size_t>(offset + count - from));
  }
  return count;
}

CheckedTail ReadCheckedTail(storage::TCloudStorage& storage, const storage::TCloudItem& item,
                            std::string_view publicKey, const PackageRelease& release) {
  if (item.Size <= 0 || item.Rev.empty()) throw TailUnavailable("the listing gives no size or revision");
  const auto size = static_cast<std::uint64_t>(item.Size);
  CheckedTail checked;
  checked.bytes = ReadRange(storage, item, size - std::min(size, kTailRead), std::min(size, kTailRead));
  const TailSource source(checked.bytes, size);
  const std::string_view last =
      std::string_view(checked.bytes).substr(checked.bytes.size() - std::min(checked.bytes.size(), kEndSearch));
  const std::optional<ByteRange> needed = SignedPackageTail(last, size);
  if (!needed) {
    // Not in the signed form: the check itself says why (not signed, an old format, damaged).
    VerifySignedPackage(source, item.FileName, publicKey, release);
    throw PackageSignatureError(SignatureProblem::Damaged);
  }
  // The directory and the manifest are read into memory: no more of them than a signed package
  // can hold, whatever the records or the listing claim.
  if (needed->size > kSignedPackageTailMaxSize || needed->offset > size || needed->size != size - needed->offset) {
    throw PackageSignatureError(SignatureProblem::Damaged);
  }
  const std::uint64_t held = checked.bytes.size();
  if (needed->offset < size - held) {
    checked.bytes.insert(0, ReadRange(storage, item, needed->offset, size - held - needed->offset));
  }
  // A new TailSource is needed here: the start_ of the earlier one was computed before the insert
  // made bytes longer.
  checked.signedPackage = VerifySignedPackage(TailSource(checked.bytes, size), item.FileName, publicKey, release);
  return checked;
}

}  // namespace zura::update
