// The platform's SHA-256: the system's where it uses the processor's SHA instructions itself or
// the processor has none, otherwise the instructions through our own code (sha256_blocks.h says
// why).

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "platform/crypto.h"
#include "platform/sha256_blocks.h"
#include "platform/system_sha256.h"

namespace zura::platform {

namespace {

constexpr size_t kBlockSize = 64;
constexpr std::array<std::uint32_t, 8> kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The message in whole blocks through the processor's instructions, with the padding of the
// standard at the end.
class ProcessorSha256 {
 public:
  void Update(std::string_view bytes) {
    if (bytes.empty()) return;
    total_ += bytes.size();
    if (pendingSize_ > 0) {
      const size_t take = std::min(kBlockSize - pendingSize_, bytes.size());
      std::memcpy(pending_.data() + pendingSize_, bytes.data(), take);
      pendingSize_ += take;
      bytes.remove_prefix(take);
      if (pendingSize_ < kBlockSize) return;
      detail::HashSha256Blocks(state_.data(), pending_.data(), 1);
      pendingSize_ = 0;
    }
    const size_t whole = bytes.size() / kBlockSize;
    if (whole > 0) detail::HashSha256Blocks(state_.data(), reinterpret_cast<const unsigned char*>(bytes.data()), whole);
    bytes.remove_prefix(whole * kBlockSize);
    if (!bytes.empty()) std::memcpy(pending_.data(), bytes.data(), bytes.size());
    pendingSize_ = bytes.size();
  }

  Sha256Digest Finish() {
    const std::uint64_t bits = total_ * 8;
    // A one bit, zeros up to 56 bytes into a block, and the message's length in bits, big-endian.
    std::array<unsigned char, 2 * kBlockSize> tail{};
    std::memcpy(tail.data(), pending_.data(), pendingSize_);
    tail[pendingSize_] = 0x80;
    const size_t tailSize = pendingSize_ + 1 + 8 <= kBlockSize ? kBlockSize : 2 * kBlockSize;
    for (size_t i = 0; i < 8; ++i) tail[tailSize - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    detail::HashSha256Blocks(state_.data(), tail.data(), tailSize / kBlockSize);

    Sha256Digest digest{};
    for (size_t word = 0; word < state_.size(); ++word) {
      for (size_t byte = 0; byte < 4; ++byte) {
        digest[4 * word + byte] = static_cast<std::uint8_t>(state_[word] >> (24 - 8 * byte));
      }
    }
    *this = ProcessorSha256();
    return digest;
  }

 private:
  std::array<std::uint32_t, 8> state_ = kInitialState;
  std::array<unsigned char, kBlockSize> pending_{};
  size_t pendingSize_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace

struct Sha256::State {
  // Exactly one of them.
  std::optional<ProcessorSha256> processor;
  std::optional<detail::SystemSha256> system;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!detail::SystemSha256::UsesProcessorInstructions() && detail::ProcessorHashesSha256()) {
    state_->processor.emplace();
  } else {
    state_->system.emplace();
  }
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  if (state_->processor) {
    state_->processor->Update(bytes);
  } else {
    state_->system->Update(bytes);
  }
}

Sha256Digest Sha256::Finish() { return state_->processor ? state_->processor->Finish() : state_->system->Finish(); }

Sha256Digest Sha256::Of(std::string_view bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return hash.Finish();
}

}  // namespace zura::platform
