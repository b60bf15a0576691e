#include "platform/file_flush_batch.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace zura::platform {

// A file in a thread's hands belongs to that thread until it is counted out of inFlight_;
// everything else is the mutex's. Plain mutex and condition variables, as in the content hasher:
// the stop-token waits of the standard library hung now and then under the Windows build's thread
// library.

FileFlushBatch::FileFlushBatch(std::string folder, unsigned threads)
    : folder_(std::move(folder)), threadCount_(std::max(threads, 1u)) {}

FileFlushBatch::~FileFlushBatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();  // closes them
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool FileFlushBatch::FlushAndClose(NewFile& file) {
  const bool flushed = file.Flush();
  return file.Close() && flushed;
}

bool FileFlushBatch::StartThreads() {
  threadsTried_ = true;
  try {
    for (unsigned i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { Run(); });
  } catch (const std::system_error&) {
    // Those that started do the work; with none, the caller does.
  }
  return !threads_.empty();
}

void FileFlushBatch::Add(NewFile file) {
  {
    std::unique_lock lock(mutex_);
    if (!threadsTried_) StartThreads();
    if (!threads_.empty()) {
      done_.wait(lock, [this] { return queue_.size() + inFlight_ < kMaxOpenFiles; });
      queue_.push_back(std::move(file));
      lock.unlock();
      work_.notify_one();
      return;
    }
  }
  const bool ok = FlushAndClose(file);
  std::lock_guard lock(mutex_);
  failed_ = failed_ || !ok;
}

void FileFlushBatch::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    NewFile file = std::move(queue_.front());
    queue_.pop_front();
    ++inFlight_;
    lock.unlock();
    const bool ok = FlushAndClose(file);
    lock.lock();
    failed_ = failed_ || !ok;
    --inFlight_;
    done_.notify_all();
  }
}

void FileFlushBatch::WaitUntilClosed() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return queue_.empty() && inFlight_ == 0; });
}

bool FileFlushBatch::Wait() {
  WaitUntilClosed();
  bool ok = false;
  {
    std::lock_guard lock(mutex_);
    ok = !failed_;
  }
  return CommitToDisk(folder_) && ok;
}

}  // namespace zura::platform
