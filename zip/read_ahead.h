#pragma once
// Decodes upcoming entries into memory on a second thread while the unpacking works on the current
// one, so that inflating runs on two cores and overlaps the disk work. The unpacking still takes
// every entry in order, asks every question and writes every file itself; this only changes when
// the content of an entry is computed, never what happens with it.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zip/archive_source.h"
#include "zip/entry_decoder.h"
#include "zip/zip_entry.h"

namespace zura::zip {

class ReadAhead {
 public:
  ReadAhead(const ArchiveSource& source, const std::vector<ZipEntry>& entries);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The checked content of entry `index`, decoded ahead; rethrows what decoding it threw (a
  // ZipError for bad data, a read error of the archive). Nothing when the caller must decode the
  // entry itself: it is not one that is decoded ahead, or it was taken before (a retry). Entries
  // before `index` that were decoded but never taken are dropped.
  std::optional<std::string> Take(size_t index);

 private:
  enum class State { Open, Decoding, Done, Taken };
  struct Slot {
    State state = State::Open;
    bool eligible = false;
    std::string content;
    std::exception_ptr error;
  };

  void Work();
  // The next entry worth decoding ahead of `after`, within the window and the memory budget;
  // marks it Decoding. Called with the lock held.
  std::optional<size_t> ClaimNext(size_t after);
  // Decodes one claimed entry without the lock and stores the outcome.
  void DecodeClaimed(std::unique_lock<std::mutex>& lock, size_t index, EntryDecoder& decoder);
  void Release(Slot& slot);

  const ArchiveSource& source_;
  const std::vector<ZipEntry>& entries_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  size_t position_ = 0;  // the entry the unpacking is at
  std::uint64_t bytesHeld_ = 0;
  bool stop_ = false;
  EntryDecoder helperDecoder_;  // the unpacking's thread, when it helps while waiting
  std::thread worker_;
};

}  // namespace zura::zip
