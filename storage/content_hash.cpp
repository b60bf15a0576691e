#include "storage/content_hash.h"

#include <algorithm>

#include "util/binary_text.h"

namespace zura::storage {

namespace {

std::string_view AsText(const platform::Sha256Digest& digest) {
  return std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
}

}  // namespace

void ContentHasher::Update(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto take = static_cast<size_t>(std::min<std::int64_t>(kBlockSize - inBlock_, bytes.size()));
    block_.Update(bytes.substr(0, take));
    bytes.remove_prefix(take);
    inBlock_ += static_cast<std::int64_t>(take);
    if (inBlock_ == kBlockSize) {
      overall_.Update(AsText(block_.Finish()));
      inBlock_ = 0;
    }
  }
}

std::string ContentHasher::HexDigest() {
  if (inBlock_ > 0) overall_.Update(AsText(block_.Finish()));
  inBlock_ = 0;
  return ToHex(AsText(overall_.Finish()));
}

void ContentHasher::Reset() {
  block_.Finish();
  overall_.Finish();
  inBlock_ = 0;
}

std::string ContentHashOf(std::string_view bytes) {
  ContentHasher hasher;
  hasher.Update(bytes);
  return hasher.HexDigest();
}

}  // namespace zura::storage
