#pragma once
// Many newly written files put on the disk together, beside the work that writes them, instead of
// one flush after the other on the writer's thread. On Windows a flush (FlushFileBuffers) returns
// only once the file and the disk's cache are written, so an unpacking of 2,000 files that flushes
// each before the next one waits 2,000 times for the disk; a few flushes at once overlap those
// waits, and closing the handle leaves the writer's thread as well.
//
// A file goes into the batch once it is complete; it may take its final name before that (the
// batch flushes through the handle, whatever the file is called by then). What the batch holds is
// on the disk only when Wait has said so: until then, nothing that must survive a power cut may
// count on it, and on Windows the folder that holds such a file cannot be renamed.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"

namespace zura::platform {

class FileFlushBatch {
 public:
  // Files taken at most before Add waits for one of them to be done: each is an open handle (and
  // natively a descriptor, of which a process has 1,024 by default).
  static constexpr size_t kMaxOpenFiles = 64;
  // The threads that flush; they start with the first file.
  static constexpr unsigned kDefaultThreads = 4;

  // folder: where the files lie; Wait makes sure its file system holds them (natively the write-
  // back that NewFile::Flush starts is waited for there, once for all: CommitToDisk).
  explicit FileFlushBatch(std::string folder, unsigned threads = kDefaultThreads);
  // Files not yet flushed are closed without flushing: nobody asked whether they are on the disk.
  ~FileFlushBatch();
  FileFlushBatch(const FileFlushBatch&) = delete;
  FileFlushBatch& operator=(const FileFlushBatch&) = delete;

  // Takes the file, to be flushed and closed on one of the batch's threads (on the caller's when
  // none could be started). Waits while kMaxOpenFiles are not done yet.
  void Add(NewFile file);
  // Waits until every file added so far is flushed and closed, and their folder's file system has
  // them on the disk. False when any flush or close since the batch began failed, or the last step
  // did. Files may be added again afterwards.
  bool Wait();
  // Waits until every file added so far is closed, without the last step of Wait. Windows refuses
  // to replace a file by a rename while the file is open, whatever its sharing: a writer about to
  // replace a file it added itself waits for this first.
  void WaitUntilClosed();

 private:
  void Run();
  bool StartThreads();
  static bool FlushAndClose(NewFile& file);

  const std::string folder_;
  const unsigned threadCount_;
  std::mutex mutex_;
  std::condition_variable work_;  // a file was added, or the batch ends
  std::condition_variable done_;  // a file was flushed and closed
  std::deque<NewFile> queue_;
  size_t inFlight_ = 0;  // taken by a thread, not yet closed
  bool failed_ = false;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  bool threadsTried_ = false;
};

}  // namespace zura::platform
