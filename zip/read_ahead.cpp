#include "zip/read_ahead.h"

#include <algorithm>

namespace zura::zip {

namespace {

// Entries up to this size are decoded ahead, at most this much content is held at once, and no
// further ahead than this many entries: bounded memory whatever the archive declares.
constexpr std::uint64_t kLargestEntry = 16 << 20;
constexpr std::uint64_t kBudget = 64 << 20;
constexpr size_t kWindow = 256;

class StringSink final : public EntrySink {
 public:
  explicit StringSink(std::string& bytes) : bytes_(bytes) {}
  void Write(const unsigned char* data, size_t size) override {
    bytes_.append(reinterpret_cast<const char*>(data), size);
  }

 private:
  std::string& bytes_;
};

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
    return i;
  }
  return std::nullopt;
}

void ReadAhead::DecodeClaimed(std::unique_lock<std::mutex>& lock, size_t index, EntryDecoder& decoder) {
  std::string content;
  std::exception_ptr error;
  lock.unlock();
  try {
    content.reserve(static_cast<size_t>(entries_[index].uncompressedSize));
    StringSink sink(content);
    decoder.Decode(source_, entries_[index], std::string(), sink);
  } catch (...) {
    error = std::current_exception();
    content = std::string();
  }
  lock.lock();
  Slot& slot = slots_[index];
  slot.content = std::move(content);
  slot.error = error;
  slot.state = State::Done;
  // The unpacking went past this entry while it was being decoded: it will never be taken.
  if (index < position_) {
    bytesHeld_ -= entries_[index].uncompressedSize;
    Release(slot);
  }
  changed_.notify_all();
}

void ReadAhead::Release(Slot& slot) {
  if (slot.state == State::Done) {
    slot.content = std::string();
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

std::optional<std::string> ReadAhead::Take(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (index >= slots_.size()) return std::nullopt;
  // Content decoded for entries that were passed over (skipped, failed before their data) is
  // not wanted any more.
  for (size_t i = position_; i < index; ++i) {
    if (slots_[i].state == State::Done) {
      bytesHeld_ -= entries_[i].uncompressedSize;
      Release(slots_[i]);
    }
  }
  position_ = std::max(position_, index);
  changed_.notify_all();

  for (;;) {
    Slot& slot = slots_[index];
    switch (slot.state) {
      case State::Open:
      case State::Taken:
        slot.state = State::Taken;
        return std::nullopt;
      case State::Done: {
        bytesHeld_ -= entries_[index].uncompressedSize;
        std::string content = std::move(slot.content);
        const std::exception_ptr error = slot.error;
        Release(slot);
        changed_.notify_all();
        if (error) std::rethrow_exception(error);
        return content;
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
