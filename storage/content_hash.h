#pragma once
// The service's content hash: SHA-256 over the concatenated SHA-256 digests of each 4 MiB block
// of the file (an empty file has no block). Fed as the bytes arrive, so a download is checked
// without reading the file again.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/crypto.h"

namespace zura::storage {

class ContentHasher {
 public:
  static constexpr std::int64_t kBlockSize = 4 * 1024 * 1024;

  void Update(std::string_view bytes);
  // Lower-case hex of the hash of everything given since construction or the last Reset.
  std::string HexDigest();
  void Reset();

 private:
  platform::Sha256 block_;
  platform::Sha256 overall_;
  std::int64_t inBlock_ = 0;
};

std::string ContentHashOf(std::string_view bytes);

}  // namespace zura::storage
