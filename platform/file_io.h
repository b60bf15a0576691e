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

// Who may read and write a file that is written here.
enum class FileAccess {
  Usual,      // as the system gives new files (POSIX: 0666 less the umask; Windows: inherited)
  OwnerOnly,  // the current user alone (POSIX mode 0600; Windows: a protected owner-only list)
};

class ReplacingFileWriter {
 public:
  // Creates the temporary file beside targetPath. Throws FileError ("Cannot create file") naming the target.
  explicit ReplacingFileWriter(std::string targetPath, FileAccess access = FileAccess::Usual);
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

// An existing file read in pieces at given offsets, for passes over files too large to hold in
// memory. Others may read the file meanwhile; on Windows nobody may write it while it is open.
class FileBlockReader {
 public:
  // Throws FileError ("Cannot open file") when the file cannot be opened, also when it is missing.
  explicit FileBlockReader(const std::string& path);
  FileBlockReader(const FileBlockReader&) = delete;
  FileBlockReader& operator=(const FileBlockReader&) = delete;
  ~FileBlockReader();

  // The size when the file was opened.
  std::uint64_t Size() const { return size_; }
  // Reads up to size bytes at offset; fewer only at the end of the file. Throws FileError
  // ("Cannot read file \"%s\". %s").
  size_t ReadAt(std::uint64_t offset, char* buffer, size_t size);

 private:
  struct Handle;  // the open file, per system
  std::string path_;
  std::unique_ptr<Handle> handle_;
  std::uint64_t size_ = 0;
};

// Creates a new file that only the current user can read or write (POSIX mode 0600; on Windows a
// protected access list granting the owner alone), for secrets such as a private key. An existing
// file or link at the path is never replaced or followed. Throws FileError ("Cannot create file",
// "Cannot write file"); a file that could not be written whole is removed again.
void WriteNewPrivateFile(const std::string& path, std::string_view bytes);

// Writes the whole content through a ReplacingFileWriter.
void WriteFileReplacing(const std::string& path, std::string_view bytes, FileAccess access = FileAccess::Usual);

}  // namespace zura::platform
