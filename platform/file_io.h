#pragma once
// Reading a file whole, and writing one so that its name shows either the old content or the
// complete new content, never a torn mix: the bytes go to a temporary file beside the target, which
// is moved over the target only when everything was written. Errors carry the platform's texts:
// "Cannot open file \"%s\". %s", "Cannot create file \"%s\". %s", "Cannot write file \"%s\". %s",
// with the path as the caller named it and the system's reason.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zura::platform {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole content, or nothing when no file of that name exists. Throws FileError when a file
// exists but cannot be read.
std::optional<std::string> ReadFileIfExists(const std::string& path);

class ReplacingFileWriter {
 public:
  // Creates the temporary file beside targetPath. Throws FileError ("Cannot create file") naming the target.
  explicit ReplacingFileWriter(std::string targetPath);
  ReplacingFileWriter(const ReplacingFileWriter&) = delete;
  ReplacingFileWriter& operator=(const ReplacingFileWriter&) = delete;
  // Removes the temporary file unless Commit succeeded; the target stays as it was.
  ~ReplacingFileWriter();

  void Write(std::string_view bytes);  // throws FileError ("Cannot write file")
  void Truncate();                     // back to an empty file, to start over
  std::int64_t Size() const { return size_; }
  // Closes the temporary file and moves it over the target (replacing an existing one).
  // Throws FileError ("Cannot create file") naming the target; the temporary file is then removed.
  void Commit();

  const std::string& TemporaryPath() const { return temporaryPath_; }

 private:
  struct Handle;  // the open file, per system
  void Discard() noexcept;

  std::string targetPath_;
  std::string temporaryPath_;
  std::unique_ptr<Handle> handle_;
  std::int64_t size_ = 0;
  bool committed_ = false;
};

// Writes the whole content through a ReplacingFileWriter.
void WriteFileReplacing(const std::string& path, std::string_view bytes);

}  // namespace zura::platform
