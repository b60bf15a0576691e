#include "storage/content_hash.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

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

// Beyond four, the receiving thread cannot keep more busy, and each one holds a block of memory.
unsigned WorkerCount() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

}  // namespace

// Hashes whole blocks on a few threads while the caller fills the next. Each block has its place
// in digests_, so the blocks may finish in any order. A block in a worker's hands, with its buffer,
// belongs to that worker until it is counted out of inFlight_; everything else is the mutex's.
// Plain mutex and condition variables only: the stop-token waits of the standard library hung now
// and then under the Windows build's thread library.
class ContentHasher::BlockPool {
 public:
  BlockPool() : limit_(WorkerCount()) {
    try {
      for (unsigned i = 0; i < limit_; ++i) threads_.emplace_back([this] { Run(); });
    } catch (...) {
      Stop();
      throw;
    }
  }

  ~BlockPool() { Stop(); }

  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // Waits while every worker has a block, then takes this one, leaving the caller a spare buffer,
  // emptied, to fill next: the caller's buffer and one per worker is all there ever is.
  void Take(std::string& block) {
    {
      std::unique_lock lock(mutex_);
      idle_.wait(lock, [this] { return inFlight_ < limit_; });
      ThrowFailure();
      std::string buffer;
      if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
      }
      digests_.emplace_back();
      hashed_.push_back(false);
      queue_.push_back(Job{digests_.size() - 1, std::move(block)});
      ++inFlight_;
      block = std::move(buffer);
    }
    wake_.notify_one();
    block.clear();
  }

  // The digest of every block taken and then lastBlock; starts over.
  platform::Sha256Digest Finish(std::string_view lastBlock) {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return inFlight_ == 0; });
    // Starts over even when it fails: the digests of a content that failed are worth nothing.
    const std::vector<platform::Sha256Digest> digests = std::exchange(digests_, {});
    hashed_.clear();
    leadingHashed_ = 0;
    ThrowFailure();
    platform::Sha256 overall;
    for (const platform::Sha256Digest& digest : digests) overall.Update(AsText(digest));
    return FinishWith(overall, lastBlock);
  }

  // The digest of every block taken so far; the content goes on.
  std::vector<platform::Sha256Digest> Digests() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return inFlight_ == 0; });
    // Left in place: the content's digest must fail too, not come out of a gap.
    if (failure_) std::rethrow_exception(failure_);
    return digests_;
  }

  // The digests of the blocks hashed so far from the first on, once there are atLeast of them (or
  // no more can come: every block taken is done, or one failed); the others are not waited for.
  std::vector<platform::Sha256Digest> LeadingDigests(size_t atLeast) {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return LeadingHashed() >= atLeast || inFlight_ == 0 || failure_; });
    return {digests_.begin(), digests_.begin() + static_cast<std::ptrdiff_t>(LeadingHashed())};
  }

  size_t LeadingHashedBlocks() {
    std::lock_guard lock(mutex_);
    return LeadingHashed();
  }

  // Forgets every block taken, and a failure of the hash.
  void Reset() {
    std::unique_lock lock(mutex_);
    DropQueued();
    idle_.wait(lock, [this] { return inFlight_ == 0; });
    digests_.clear();
    hashed_.clear();
    leadingHashed_ = 0;
    failure_ = nullptr;
  }

 private:
  struct Job {
    size_t index;
    std::string block;
  };

  // Under the mutex.
  size_t LeadingHashed() {
    while (leadingHashed_ < hashed_.size() && hashed_[leadingHashed_]) ++leadingHashed_;
    return leadingHashed_;
  }

  void ThrowFailure() {
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

  // Blocks no worker has begun are not worth hashing once the content is abandoned.
  void DropQueued() {
    for (Job& job : queue_) spare_.push_back(std::move(job.block));
    inFlight_ -= queue_.size();
    queue_.clear();
  }

  // A block a worker has begun is still hashed; then the threads end.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      DropQueued();
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  void Run() {
    std::optional<platform::Sha256> hash;  // the worker's own, made on first use
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      if (queue_.empty()) return;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      platform::Sha256Digest digest{};
      std::exception_ptr failure;
      try {
        if (!hash) hash.emplace();
        hash->Update(job.block);
        digest = hash->Finish();
      } catch (...) {
        failure = std::current_exception();
        hash.reset();  // a state that failed midway must not carry into the next block
      }
      lock.lock();
      if (failure && !failure_) failure_ = failure;
      digests_[job.index] = digest;
      hashed_[job.index] = !failure;
      spare_.push_back(std::move(job.block));
      --inFlight_;
      idle_.notify_all();
    }
  }

  const unsigned limit_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::vector<platform::Sha256Digest> digests_;  // one per block taken, in the content's order
  std::vector<bool> hashed_;                     // whether each of them is known
  size_t leadingHashed_ = 0;                     // blocks known from the first on
  std::vector<std::string> spare_;
  size_t inFlight_ = 0;  // taken and not yet hashed
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;  // last: they start once everything they use exists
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
      if (!pool_) pool_ = std::make_unique<BlockPool>();
      pool_->Take(block_);
    }
  }
}

std::vector<platform::Sha256Digest> ContentHasher::BlockDigests() {
  if (!pool_) return {};
  return pool_->Digests();
}

size_t ContentHasher::HashedBlocks() { return pool_ ? pool_->LeadingHashedBlocks() : 0; }

std::vector<platform::Sha256Digest> ContentHasher::HashedBlockDigests(size_t atLeast) {
  if (!pool_) return {};
  return pool_->LeadingDigests(atLeast);
}

std::string ContentHasher::HexDigest() {
  platform::Sha256Digest digest{};
  if (pool_) {
    digest = pool_->Finish(block_);
  } else {
    platform::Sha256 overall;
    digest = FinishWith(overall, block_);
  }
  block_.clear();
  return ToHex(AsText(digest));
}

void ContentHasher::Reset() {
  block_.clear();
  if (pool_) pool_->Reset();
}

std::string ContentHashOf(std::string_view bytes) {
  ContentHasher hasher;
  hasher.Update(bytes);
  return hasher.HexDigest();
}

}  // namespace zura::storage
