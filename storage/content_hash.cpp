#include "storage/content_hash.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "util/binary_text.h"

namespace zura::storage {

namespace {

std::string_view AsText(const platform::Sha256Digest& digest) {
  return std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// The last, partial block (none when it is empty) goes into the overall hash, which starts over.
platform::Sha256Digest FinishWith(platform::Sha256& overall, std::string_view lastBlock) {
  if (!lastBlock.empty()) overall.Update(AsText(platform::Sha256::Of(lastBlock)));
  return overall.Finish();
}

}  // namespace

// Hashes one whole block at a time while the caller fills the next. The block in hand, the two
// hash states and the failure belong to the thread while busy_ is set, to the caller otherwise.
// Plain mutex and condition variables only: the stop-token waits of the standard library hung now
// and then under the Windows build's thread library.
class ContentHasher::BlockWorker {
 public:
  BlockWorker() : thread_([this] { Run(); }) {}

  // A block taken before is still hashed; then the thread ends.
  ~BlockWorker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  BlockWorker(const BlockWorker&) = delete;
  BlockWorker& operator=(const BlockWorker&) = delete;

  // Waits for the block before to be hashed, then takes this one, leaving the buffer of the one
  // before, emptied, to be filled next.
  void Take(std::string& block) {
    {
      std::unique_lock lock(mutex_);
      WaitIdle(lock);
      block.swap(inHand_);
      busy_ = true;
    }
    wake_.notify_one();
    block.clear();
  }

  // The digest of every block taken and then lastBlock; starts over.
  platform::Sha256Digest Finish(std::string_view lastBlock) {
    std::unique_lock lock(mutex_);
    WaitIdle(lock);
    return FinishWith(overall_, lastBlock);
  }

  // Forgets every block taken, and a failure of the hash.
  void Reset() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !busy_; });
    failure_ = nullptr;
    overall_.Finish();
  }

 private:
  void WaitIdle(std::unique_lock<std::mutex>& lock) {
    idle_.wait(lock, [this] { return !busy_; });
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return busy_ || stopping_; });
      if (!busy_) return;
      lock.unlock();
      std::exception_ptr failure;
      try {
        block_.Update(inHand_);
        overall_.Update(AsText(block_.Finish()));
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      failure_ = failure;
      busy_ = false;
      idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  std::condition_variable wake_;
  bool busy_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::string inHand_;
  platform::Sha256 block_;
  platform::Sha256 overall_;
  std::thread thread_;  // last: starts once everything it uses exists
};

ContentHasher::ContentHasher() = default;
ContentHasher::~ContentHasher() = default;

void ContentHasher::Update(std::string_view bytes) {
  while (!bytes.empty()) {
    // One allocation for the block instead of a row of growing ones, once the content needs it.
    if (block_.capacity() < kBlockSize && block_.size() + bytes.size() > block_.capacity()) {
      block_.reserve(kBlockSize);
    }
    const size_t take = std::min(static_cast<size_t>(kBlockSize) - block_.size(), bytes.size());
    block_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (block_.size() == static_cast<size_t>(kBlockSize)) {
      if (!worker_) worker_ = std::make_unique<BlockWorker>();
      worker_->Take(block_);
    }
  }
}

std::string ContentHasher::HexDigest() {
  platform::Sha256Digest digest{};
  if (worker_) {
    digest = worker_->Finish(block_);
  } else {
    platform::Sha256 overall;
    digest = FinishWith(overall, block_);
  }
  block_.clear();
  return ToHex(AsText(digest));
}

void ContentHasher::Reset() {
  block_.clear();
  if (worker_) worker_->Reset();
}

std::string ContentHashOf(std::string_view bytes) {
  ContentHasher hasher;
  hasher.Update(bytes);
  return hasher.HexDigest();
}

}  // namespace zura::storage
