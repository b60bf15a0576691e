#include "zip/read_ahead.h"

#include <algorithm>

namespace zura::zip {

namespace {

// Entries up to this size are decoded ahead, at most this much content is held at once, and no
// further ahead than this many entries: bounded memory whatever the archive declares.
constexpr std::uint64_t kLargestEntry = 16 << 20;
constexpr std::uint64_t kBudget = 64 << 20;
constexpr size_t kWindow = 256;
constexpr size_t kPoolSize = 8;

bool WorthDecodingAhead(const ZipEntry& entry) {
  if (entry.IsFolder() || entry.IsEncrypted() || entry.uncompressedSize > kLargestEntry) return false;
  try {
    EntryDecoder::CheckSupported(entry);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

ReadAhead::ReadAhead(const ArchiveSource& source, const std::vector<ZipEntry>& entries)
    : source_(source), entries_(entries), slots_(entries.size()) {
  bool any = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    slots_[i].eligible = WorthDecodingAhead(entries[i]);
    any = any || slots_[i].eligible;
  }
  if (any && std::thread::hardware_concurrency() > 1) worker_ = std::thread([this] { Work(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

std::optional<size_t> ReadAhead::ClaimNext(size_t after) {
  const size_t end = std::min(slots_.size(), position_ + kWindow);
  for (size_t i = after; i < end; ++i) {
    Slot& slot = slots_[i];
    if (slot.state != State::Open || !slot.eligible) continue;
    const std::uint64_t size = entries_[i].uncompressedSize;
    if (bytesHeld_ + size > kBudget) return std::nullopt;
    bytesHeld_ += size;
    slot.state = State::Decoding;
    if (!pool_.empty()) {
      slot.content = std::move(pool_.back());
      pool_.pop_back();
    }
    return i;
  }
  return std::nullopt;
}

void ReadAhead::DecodeClaimed(std::unique_lock<std::mutex>& lock, size_t index, EntryDecoder& decoder) {
  // The slot is this thread's while it is Decoding: nobody else touches its buffer.
  Slot& slot = slots_[index];
  lock.unlock();
  std::exception_ptr error;
  try {
    decoder.DecodeToMemory(source_, entries_[index], std::string(), slot.content);
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  slot.error = error;
  slot.state = State::Done;
  // The unpacking went past this entry while it was being decoded: it will never be taken.
  if (index < position_) Release(index);
  changed_.notify_all();
}

void ReadAhead::Release(size_t index) {
  Slot& slot = slots_[index];
  if (slot.state == State::Done) {
    bytesHeld_ -= entries_[index].uncompressedSize;
    if (pool_.size() < kPoolSize) pool_.push_back(std::move(slot.content));
    slot.content = ContentBuffer();
    slot.error = nullptr;
  }
  slot.state = State::Taken;
}

void ReadAhead::Work() {
  EntryDecoder decoder;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    // Never the entry the unpacking stands at: that one it decodes itself, straight to disk.
    if (const std::optional<size_t> next = ClaimNext(position_ + 1)) {
      DecodeClaimed(lock, *next, decoder);
    } else {
      changed_.wait(lock);
    }
  }
}

bool ReadAhead::Take(size_t index, EntrySink& sink) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (index >= slots_.size()) return false;
  // Content decoded for entries that were passed over (skipped, failed before their data) is
  // not wanted any more.
  for (size_t i = position_; i < index; ++i) {
    if (slots_[i].state == State::Done) Release(i);
  }
  position_ = std::max(position_, index);
  changed_.notify_all();

  for (;;) {
    Slot& slot = slots_[index];
    switch (slot.state) {
      case State::Open:
      case State::Taken:
        slot.state = State::Taken;
        return false;
      case State::Done: {
        // Done slots are only ever released by this thread, so the buffer stays valid unlocked.
        const std::exception_ptr error = slot.error;
        if (!error) {
          lock.unlock();
          try {
            sink.Write(slot.content.Data(), slot.content.Size());
          } catch (...) {
            lock.lock();
            Release(index);
            throw;
          }
          lock.lock();
        }
        Release(index);
        changed_.notify_all();
        if (error) std::rethrow_exception(error);
        return true;
      }
      case State::Decoding:
        // Rather than wait, decode a later entry here, so both threads keep inflating.
        if (const std::optional<size_t> next = ClaimNext(index + 1)) {
          DecodeClaimed(lock, *next, helperDecoder_);
        } else {
          changed_.wait(lock, [&] { return slots_[index].state == State::Done; });
        }
        break;
    }
  }
}

}  // namespace zura::zip
