#pragma once
// The receiving end of a download that survives a restart: the bytes go into a part file at a path
// of the caller's choosing, and a small state file beside it (kept_part_state.h) records which item
// they are and the digest of every whole block, so that the next run checks what was kept and asks
// only for the rest. The state is replaced after every whole block, once the part was flushed: a
// kill or a power cut loses less than one block (4 MiB) of what arrived, which the next run reads
// again; a block the disk did not keep fails its check and starts the part over.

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
  // again stays under one block, and a record (a flush of the part, a state file of a few hundred
  // bytes replaced) every 4 MiB costs little beside the 4 MiB themselves.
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
  // Appends bytes that went through the hasher already; records the state after each whole block. After
  // a write failed, the part's end is unknown: nothing more is written or recorded beyond it.
  void Write(std::string_view bytes);
  // Back to an empty part, with a state that records no block.
  void StartOver();
  // Flushes the part and records every whole block it holds: what survives until the next run.
  void Record();
  // The part takes the target's name, replacing a file there; the state goes.
  void MoveOver(const std::string& target);
  // Removes the part and its state: what they hold is worthless.
  void Discard();

 private:
  std::uint64_t TakeUp(const TCloudItem& item);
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
