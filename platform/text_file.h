#pragma once
// Reading a whole small text file the way the updater's lists are loaded: others may read the file
// meanwhile, but not write it.

#include <cstdint>
#include <optional>
#include <string>

namespace zura::platform {

// The file's bytes; nothing when no file exists at the path (a folder of that name is no file).
// Raises std::runtime_error, with a message for the user, when the file exists but cannot be
// opened or read: for instance while another process holds it open for writing.
//
// Windows refuses the open while a writer holds the file (FILE_SHARE_READ only). POSIX has no such
// sharing modes; there a shared advisory lock is taken and the read fails while another process
// holds an exclusive one, which is how cooperating writers announce themselves.
std::optional<std::string> ReadWholeFileDenyingWriters(const std::string& path);

// Holds an existing file open for writing, as another program writing it would, until the object
// goes; ReadWholeFileDenyingWriters fails meanwhile. Tests use it to make a file unreadable.
class FileWriterHold {
 public:
  explicit FileWriterHold(const std::string& path);
  ~FileWriterHold();
  FileWriterHold(const FileWriterHold&) = delete;
  FileWriterHold& operator=(const FileWriterHold&) = delete;
  bool Holding() const { return handle_ != kNoHandle; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;
};

}  // namespace zura::platform
