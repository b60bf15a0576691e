#pragma once
// How much the next blocking read of a reply body asks for. A synchronous WinINet read returns
// only when its buffer is full, and the window processes its messages between reads: a fast
// download wants the largest reads (each one costs a round trip under Wine), a slow link wants
// small ones so the window never waits long. The size doubles after a quick full read and halves
// after a slow one.

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace zura::platform::http {

class ReadPacing {
 public:
  static constexpr std::size_t kSmallest = 8 * 1024;
  static constexpr std::size_t kLargest = 512 * 1024;
  static constexpr std::chrono::milliseconds kQuick{25};
  static constexpr std::chrono::milliseconds kSlow{100};

  std::size_t Next() const { return bytes_; }

  // After a read that asked for Next() bytes and got `got` of them in `took`.
  void Record(std::size_t got, std::chrono::steady_clock::duration took) {
    if (got == bytes_ && took < kQuick) {
      bytes_ = std::min(bytes_ * 2, kLargest);
    } else if (took > kSlow) {
      bytes_ = std::max(bytes_ / 2, kSmallest);
    }
  }

 private:
  std::size_t bytes_ = 64 * 1024;
};

}  // namespace zura::platform::http
