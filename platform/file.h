#pragma once
// Files as the unpacking needs them: the archive read in large pieces, each entry written through
// one handle that also takes its time and attributes, and the few path operations around that.
// Paths are the core's (UTF-8, "\" separators).

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace zura::platform {

// A failed file operation in the platform's own words, for example
// "Cannot open file \"C:\\App\\x.zip\". Access is denied".
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The attribute bits of the Windows file system. Natively hidden and system live in the
// "user.DOSATTRIB" extended attribute as Wine keeps them, and read-only is the missing write bit.
namespace file_attribute {
constexpr std::uint32_t kReadOnly = 0x1;
constexpr std::uint32_t kHidden = 0x2;
constexpr std::uint32_t kSystem = 0x4;
constexpr std::uint32_t kDirectory = 0x10;
constexpr std::uint32_t kArchive = 0x20;
constexpr std::uint32_t kNormal = 0x80;
}  // namespace file_attribute

// A calendar date and time on the wall clock of the machine (local time).
struct LocalDateTime {
  int year = 1980;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// An existing file opened for reading only; others may read it at the same time.
class ReadOnlyFile {
 public:
  // Nothing when no file exists at the path. FileError ("Cannot open file \"%s\". %s") when one
  // exists but cannot be opened.
  static std::optional<ReadOnlyFile> Open(const std::string& path);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // The size when the file was opened.
  std::uint64_t Size() const { return size_; }
  // Reads up to size bytes at offset and returns how many were read: fewer only at the end of
  // the file. FileError on a read error.
  size_t ReadAt(std::uint64_t offset, void* buffer, size_t size) const;

 private:
  ReadOnlyFile(std::intptr_t handle, std::uint64_t size, std::string path);
  void Close() noexcept;

  std::intptr_t handle_;
  std::uint64_t size_;
  std::string path_;
};

// A file this process has just created, written through its one handle.
class NewFile {
 public:
  // Creates a file where nothing exists yet: an existing file, folder or link at the path makes
  // it fail, so a link planted there is never followed. Nothing on failure.
  static std::optional<NewFile> Create(const std::string& path);

  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  // Closes the file if Close was not called.
  ~NewFile();

  // False when not all bytes could be written (a full disk, say).
  bool Write(const void* data, size_t size);
  // Both through the open handle, so the file is never opened again by name.
  bool SetLastWriteTime(const LocalDateTime& time);
  bool SetAttributes(std::uint32_t attributes);
  // False when the system reports an error on closing (data that could not be flushed).
  bool Close();

 private:
  explicit NewFile(std::intptr_t handle);

  std::intptr_t handle_;
};

// Creates the folder with every missing parent. True when the folder exists afterwards.
bool MakeFolders(const std::string& path);
// Clears the file's attributes (read-only included) and deletes it. Never deletes a folder; a
// link is deleted itself, not what it points to. False when nothing was deleted.
bool RemoveFileForced(const std::string& path);
// Renames a file, replacing a file of the new name. False on failure.
bool RenameFileReplacing(const std::string& from, const std::string& to);
// The attributes of a file or folder; nothing when there is none at the path.
std::optional<std::uint32_t> ReadFileAttributes(const std::string& path);
bool WriteFileAttributes(const std::string& path, std::uint32_t attributes);

}  // namespace zura::platform
