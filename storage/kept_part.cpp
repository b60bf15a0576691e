#include "storage/kept_part.h"

#include <algorithm>
#include <utility>

#include "platform/fs.h"
#include "storage/kept_part_state.h"
#include "util/ascii_case.h"
#include "util/binary_text.h"

namespace zura::storage {

namespace {

constexpr std::uint64_t kBlockSize = ContentHasher::kBlockSize;
// A state of the largest size the format allows is about 4.3 MB; a bigger file is not one.
constexpr std::uint64_t kMaxStateBytes = 8 * 1024 * 1024;
// The kept bytes are read back in pieces of this size for their check.
constexpr size_t kCheckRead = 1024 * 1024;

std::string ItemPath(const TCloudItem& item) { return item.Path.empty() ? "/" + item.FileName : item.Path; }

std::optional<std::string> ReadState(const std::string& path) {
  const std::optional<platform::ReadOnlyFile> file = platform::ReadOnlyFile::OpenNotFollowingLinks(path);
  if (!file || file->Size() > kMaxStateBytes) return std::nullopt;
  std::string text(static_cast<size_t>(file->Size()), '\0');
  text.resize(file->ReadAt(0, text.data(), text.size()));
  return text;
}

std::string_view AsText(const platform::Sha256Digest& digest) {
  return std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
}

bool StateNamesItem(const KeptPartState& state, const TCloudItem& item) {
  return state.path == ItemPath(item) && state.rev == item.Rev && state.size == item.Size &&
         !item.ContentHash.empty() && state.contentHash == AsciiLowerCase(item.ContentHash) && !state.blocks.empty();
}

}  // namespace

bool KeptPartNamesItem(const std::string& path, const TCloudItem& item) {
  try {
    const std::optional<std::string> text = ReadState(KeptPartStatePath(path));
    const std::optional<KeptPartState> state = text ? ParseKeptPartState(*text) : std::nullopt;
    return state && StateNamesItem(*state, item);
  } catch (const platform::FileError&) {
    return false;
  }
}

KeptPart::KeptPart(std::string path, const TCloudItem& item, ContentHasher& hasher)
    : path_(std::move(path)),
      statePath_(KeptPartStatePath(path_)),
      hasher_(hasher),
      itemPath_(ItemPath(item)),
      itemRev_(item.Rev),
      itemSize_(item.Size),
      itemContentHash_(AsciiLowerCase(item.ContentHash)) {
  const std::uint64_t kept = TakeUp(item);
  if (kept == 0) WriteState({});  // before the part is cut, so no state ever names bytes that are gone
  file_.emplace(platform::ContinuedFile::Open(path_, kept));
  if (file_->Size() != kept) {
    // The part changed between its check and its opening: nothing of it is trusted.
    hasher_.Reset();
    WriteState({});
    file_->Truncate();
  }
  written_ = file_->Size();
  recordedBlocks_ = static_cast<size_t>(written_ / kBlockSize);
}

std::uint64_t KeptPart::TakeUp(const TCloudItem& item) {
  try {
    const std::optional<std::string> text = ReadState(statePath_);
    if (!text) return 0;
    const std::optional<KeptPartState> state = ParseKeptPartState(*text);
    if (!state || !StateNamesItem(*state, item)) return 0;
    const std::optional<platform::ReadOnlyFile> part = platform::ReadOnlyFile::OpenNotFollowingLinks(path_);
    const std::uint64_t kept = state->blocks.size() * kBlockSize;
    if (!part || part->Size() < kept) return 0;

    // Through the hasher, which spreads the blocks over its threads and keeps their digests for
    // the content hash of the whole.
    std::string buffer(kCheckRead, '\0');
    for (std::uint64_t offset = 0; offset < kept;) {
      const size_t want = static_cast<size_t>(std::min<std::uint64_t>(kCheckRead, kept - offset));
      const size_t got = part->ReadAt(offset, buffer.data(), want);
      if (got != want) {
        hasher_.Reset();
        return 0;
      }
      hasher_.Update(std::string_view(buffer.data(), got));
      offset += got;
    }
    const std::vector<platform::Sha256Digest> digests = hasher_.BlockDigests();
    for (size_t i = 0; i < state->blocks.size(); ++i) {
      if (i >= digests.size() || ToHex(AsText(digests[i])) != state->blocks[i]) {
        hasher_.Reset();
        return 0;
      }
    }
    return kept;
  } catch (const platform::FileError&) {
    // What cannot be read back is not kept; whether the part can be written shows next.
    hasher_.Reset();
    return 0;
  }
}

void KeptPart::Write(std::string_view bytes) {
  if (writeFailed_) return;
  try {
    file_->Write(bytes);
  } catch (...) {
    writeFailed_ = true;
    throw;
  }
  written_ += bytes.size();
  RecordHashed();
}

void KeptPart::RecordHashed() {
  if (writeFailed_) return;
  const size_t whole = static_cast<size_t>(written_ / kBlockSize);
  const size_t due = recordedBlocks_ + kBlocksPerRecord;
  if (whole < due) return;
  // The block before the last one written was taken by the hasher a whole block ago, so it is
  // hashed by now, or nearly: waiting for it holds the record at most one block behind.
  const size_t waitFor = whole > due ? whole - 1 : 0;
  if (waitFor == 0 && hasher_.HashedBlocks() < due) return;
  RecordBlocks(hasher_.HashedBlockDigests(waitFor));
}

void KeptPart::StartOver() {
  WriteState({});
  file_->Truncate();
  written_ = 0;
  writeFailed_ = false;
  recordedBlocks_ = 0;
}

void KeptPart::Record() { RecordBlocks(hasher_.BlockDigests()); }

void KeptPart::RecordBlocks(const std::vector<platform::Sha256Digest>& digests) {
  const size_t blocks = std::min(static_cast<size_t>(written_ / kBlockSize), digests.size());
  std::vector<std::string> written;
  for (size_t i = 0; i < blocks; ++i) written.push_back(ToHex(AsText(digests[i])));
  WriteState(std::move(written));
  recordedBlocks_ = blocks;
}

void KeptPart::WriteState(std::vector<std::string> blocks) {
  KeptPartState state;
  state.path = itemPath_;
  state.rev = itemRev_;
  state.size = itemSize_;
  state.contentHash = itemContentHash_;
  state.blocks = std::move(blocks);
  // Neither the state nor the part is flushed: the next run hashes every block the state names
  // before it takes one up, so a block the disk lost in a power cut is read again, like any other
  // that does not check, and a state the disk lost names nothing. A kill loses nothing written.
  platform::ReplacingFileWriter writer(statePath_);
  writer.Write(FormatKeptPartState(state));
  writer.Commit();
}

void KeptPart::MoveOver(const std::string& target) {
  file_->MoveOver(target);
  file_.reset();
  platform::DeleteSingleFile(statePath_);
}

void KeptPart::Discard() {
  file_.reset();
  platform::DeleteSingleFile(path_);
  platform::DeleteSingleFile(statePath_);
}

}  // namespace zura::storage
