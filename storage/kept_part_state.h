#pragma once
// The state file beside a download's kept part: which item the part holds (path, revision, size,
// content hash) and the SHA-256 of each whole 4 MiB block written to it so far, the blocks of the
// service's content hash. A small JSON object, written through a replacing writer:
//
//   {"kept_part": 1, "path": "/ZuRa program 1.25.zip", "rev": "5f1c2a9e0d7b3c41", "size": 10485760,
//    "content_hash": "<64 hex>", "block_size": 4194304, "blocks": ["<64 hex>", "<64 hex>"]}
//
// It is read back as input like any download: parsed without throwing, and every field checked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zura::storage {

struct KeptPartState {
  std::string path;         // the item's path as listed
  std::string rev;          // its revision, empty when it was listed without one
  std::int64_t size = 0;    // its size
  std::string contentHash;  // its content hash, lower-case hex; empty when it was listed without one
  // Lower-case hex SHA-256 of each whole block at the start of the part, in order; never more
  // than size holds whole blocks.
  std::vector<std::string> blocks;
};

// The state file of the kept part at path.
std::string KeptPartStatePath(const std::string& keptPart);

std::string FormatKeptPartState(const KeptPartState& state);
// Nothing when the text is not a state file of this format with sane fields.
std::optional<KeptPartState> ParseKeptPartState(std::string_view text);

}  // namespace zura::storage
