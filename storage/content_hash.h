#pragma once
// The service's content hash: SHA-256 over the concatenated SHA-256 digests of each 4 MiB block
// of the file (an empty file has no block). Fed as the bytes arrive, so a download is checked
// without reading the file again.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto.h"

namespace zura::storage {

// Whole blocks are hashed on a few threads of the hasher's own (one per core, at most four), beside
// the caller: on a fast link the hash costs more than receiving and writing together, and this way
// it neither adds to them nor, spread over the cores, holds them back. Memory stays bounded: one
// block buffer per thread and the caller's; the caller waits while every thread is busy. The
// threads start with the first whole block, so content under one block never starts one.
// Errors of the hash surface from the next Update or HexDigest; Reset forgets them.
class ContentHasher {
 public:
  static constexpr std::int64_t kBlockSize = 4 * 1024 * 1024;

  ContentHasher();
  ~ContentHasher();
  ContentHasher(const ContentHasher&) = delete;
  ContentHasher& operator=(const ContentHasher&) = delete;

  void Update(std::string_view bytes);
  // The SHA-256 of every whole block given so far, in order, once those still being hashed are
  // done; the hash goes on. A download kept across runs records them, so that a later run checks
  // its kept bytes block by block and needs no second reading of them for the content hash.
  std::vector<platform::Sha256Digest> BlockDigests();
  // How many whole blocks, from the first on, are hashed already (without waiting), and their
  // digests, once at least atLeast of them are (waiting only for those). A block whose hash
  // failed, and every one after it, is not among them.
  size_t HashedBlocks();
  std::vector<platform::Sha256Digest> HashedBlockDigests(size_t atLeast = 0);
  // Lower-case hex of the hash of everything given since construction or the last Reset.
  std::string HexDigest();
  void Reset();

 private:
  class BlockPool;

  std::string block_;  // the block being filled
  std::unique_ptr<BlockPool> pool_;
};

std::string ContentHashOf(std::string_view bytes);

}  // namespace zura::storage
