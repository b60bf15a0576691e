#pragma once
// The receiving end of a download that survives a restart: the bytes go into a part file at a path
// of the caller's choosing, and a small state file beside it (kept_part_state.h) records which item
// they are and the digest of every whole block, so that the next run checks what was kept and asks
// only for the rest. The state is replaced as soon as another whole block is written and hashed,
// without waiting for the hash of the last one, and nothing is flushed: a kill loses about one
// block (4 MiB) of what arrived, two at most, which the next run reads again; a block a power cut
// took from the disk fails its check and starts the part over.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "storage/cloud_item.h"
#include "storage/content_hash.h"

namespace zura::storage {

// Whether the state beside the part at path names this very item (path, revision, size and content
// hash) and records at least one whole block: a download of the item would continue from there,
// once the blocks check. Reads the state only.
bool KeptPartNamesItem(const std::string& path, const TCloudItem& item);

class KeptPart {
 public:
  // Whole blocks written between two records of the state. One: what a cut-off download reads
  // again stays about one block, and a record (a state file of a few kilobytes replaced, nothing
  // flushed) every 4 MiB costs little beside the 4 MiB themselves.
  static constexpr size_t kBlocksPerRecord = 1;

  // Takes up what an earlier run kept at path for the item when the state beside it names the
  // same path, revision, size and content hash (without a content hash nothing is taken up: it is
  // what proves the joined bytes at the end) and every block it records still hashes to its
  // digest; those blocks then went through hasher. Anything else starts over with an empty part
  // and a fresh state. FileError when the part cannot be opened or the state cannot be written.
  KeptPart(std::string path, const TCloudItem& item, ContentHasher& hasher);
  KeptPart(const KeptPart&) = delete;
  KeptPart& operator=(const KeptPart&) = delete;
  // Closes the part; it stays with its state for the next run unless moved or discarded.
  ~KeptPart() = default;

  // Bytes the part holds: the blocks taken up, then what was written.
  std::int64_t Size() const { return static_cast<std::int64_t>(written_); }
  // Appends bytes that went through the hasher already, then records what is hashed (RecordHashed).
  // After a write failed, the part's end is unknown: nothing more is written or recorded beyond it.
  void Write(std::string_view bytes);
  // Records the state when kBlocksPerRecord more whole blocks are written and hashed than it
  // names. The block still being hashed is recorded by a later call, so the download calls this
  // for every piece that arrives; the record is never more than one block behind what is written
  // (for that, the hash of the block before the last is waited for).
  void RecordHashed();
  // Back to an empty part, with a state that records no block.
  void StartOver();
  // Records every whole block the part holds, once the hasher has them: what the next run finds.
  void Record();
  // The part takes the target's name, replacing a file there; the state goes.
  void MoveOver(const std::string& target);
  // Removes the part and its state: what they hold is worthless.
  void Discard();

 private:
  std::uint64_t TakeUp(const TCloudItem& item);
  // The state with every whole block written that has one of these digests.
  void RecordBlocks(const std::vector<platform::Sha256Digest>& digests);
  void WriteState(std::vector<std::string> blocks);

  std::string path_;
  std::string statePath_;
  ContentHasher& hasher_;
  std::string itemPath_;
  std::string itemRev_;
  std::int64_t itemSize_ = 0;
  std::string itemContentHash_;
  std::optional<platform::ContinuedFile> file_;
  std::uint64_t written_ = 0;  // what the part is known to hold exactly
  bool writeFailed_ = false;
  size_t recordedBlocks_ = 0;
};

}  // namespace zura::storage
