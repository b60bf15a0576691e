#pragma once
// File contents: files opened for reading at any offset, files created and written through one
// handle, whole files read at once, and files replaced so that their name shows either the old
// content or the complete new content, never a torn mix. Paths are core paths (UTF-8, "\"
// separators). Operations on names (moves, deletes, attributes, folders) are in fs.h.
//
// Errors are FileError with the platform's texts: "Cannot open file \"%s\". %s",
// "Cannot read file \"%s\". %s", "Cannot create file \"%s\". %s", "Cannot write file \"%s\". %s",
// with the path as the caller named it and the system's reason without its closing full stop.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/local_date_time.h"

namespace zura::platform {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct EntryTrust;

// An existing file opened for reading only. Others may read it meanwhile; on Windows nobody may
// write it while it is open.
class ReadOnlyFile {
 public:
  // Nothing when no file exists at the path. FileError ("Cannot open file") when one exists but
  // cannot be opened, a folder of that name included.
  static std::optional<ReadOnlyFile> Open(const std::string& path);
  // As Open, but a missing file is a FileError too.
  static ReadOnlyFile OpenExisting(const std::string& path);
  // As Open, but a link at the path (a symbolic link, a junction, another reparse point) is a
  // FileError instead of being followed: the file opened is the entry of that name, which
  // CheckFileTrust (file_trust.h) can then vouch for.
  static std::optional<ReadOnlyFile> OpenNotFollowingLinks(const std::string& path);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // The size when the file was opened.
  std::uint64_t Size() const { return size_; }
  // Reads up to size bytes at offset and returns how many were read: fewer only at the end of
  // the file. FileError ("Cannot read file") on a read error.
  size_t ReadAt(std::uint64_t offset, void* buffer, size_t size) const;

 private:
  ReadOnlyFile(std::intptr_t handle, std::uint64_t size, std::string path);
  static std::optional<ReadOnlyFile> OpenFile(const std::string& path, bool followLinks);
  void Close() noexcept;
  // Reads the owner and rights through the open handle.
  friend EntryTrust CheckFileTrust(const ReadOnlyFile& file);

  std::intptr_t handle_;
  std::uint64_t size_;
  std::string path_;
};

// A file this process has just created, written through its one handle. Reports through results.
class NewFile {
 public:
  // Creates a file where nothing exists yet: an existing file, folder or link at the path makes
  // it fail, so a link planted there is never followed. Nobody else may read or write it while it
  // is open, but it may be renamed (and replaced by a rename) meanwhile. Nothing on failure.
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
  bool SetLastWriteTime(std::chrono::system_clock::time_point time);
  bool SetAttributes(std::uint32_t attributes);
  // Hands what was written to the disk. On Windows it is on the disk when this returns; natively
  // the write-back starts here and CommitToDisk waits for it, once for many files, which costs far
  // less than a wait per file. False when the system reports an error.
  bool Flush();
  // False when the system reports an error on closing (data that could not be flushed).
  bool Close();

 private:
  explicit NewFile(std::intptr_t handle);

  std::intptr_t handle_;
};

// The whole content, or nothing when no file of that name exists. Others may go on writing the
// file meanwhile. FileError when a file exists but cannot be read.
std::optional<std::string> ReadFileIfExists(const std::string& path);

// The whole content of a small file the way the updater's lists are loaded: others may read the
// file meanwhile, but not write it. Nothing when no file exists at the path (a folder of that name
// is no file); FileError when the file exists but cannot be opened or read, for instance while
// another process holds it open for writing.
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

// Who may read and write a file that is written here.
enum class FileAccess {
  Usual,      // as the system gives new files (POSIX: 0666 less the umask; Windows: inherited)
  OwnerOnly,  // the current user alone (POSIX mode 0600; Windows: a protected owner-only list)
};

// Writes a file under a temporary name beside the target and moves it over the target only when
// everything was written.
class ReplacingFileWriter {
 public:
  // Creates the temporary file beside targetPath. FileError ("Cannot create file") naming the target.
  explicit ReplacingFileWriter(std::string targetPath, FileAccess access = FileAccess::Usual);
  ReplacingFileWriter(const ReplacingFileWriter&) = delete;
  ReplacingFileWriter& operator=(const ReplacingFileWriter&) = delete;
  // Removes the temporary file unless Commit succeeded; the target stays as it was.
  ~ReplacingFileWriter();

  void Write(std::string_view bytes);  // FileError ("Cannot write file")
  void Truncate();                     // back to an empty file, to start over
  void Flush();                        // onto the disk itself; FileError ("Cannot write file")
  std::int64_t Size() const { return size_; }
  // Closes the temporary file and moves it over the target (replacing an existing one).
  // FileError ("Cannot create file") naming the target; the temporary file is then removed.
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

// A file written in place under its own name, which a later run continues: what it holds up to
// a point is kept, the rest is cut off and written anew. A download that survives a restart
// receives into one.
class ContinuedFile {
 public:
  // Opens the file for writing, creating it when there is none, and cuts it to its first keep
  // bytes (a shorter file stays as it is: Size says what it holds). Writes go to its end. A link
  // at the path, a file with another name besides (a hard link), or one that someone untrusted
  // could have written (file_trust.h) is never written through: its name is removed and the file
  // starts over, empty. A folder at the path is refused. FileError ("Cannot open file").
  static ContinuedFile Open(const std::string& path, std::uint64_t keep);

  ContinuedFile(ContinuedFile&& other) noexcept;
  ContinuedFile& operator=(ContinuedFile&& other) noexcept;
  ContinuedFile(const ContinuedFile&) = delete;
  ContinuedFile& operator=(const ContinuedFile&) = delete;
  // Closes the file; it stays under its name.
  ~ContinuedFile();

  std::uint64_t Size() const { return size_; }
  void Write(std::string_view bytes);  // FileError ("Cannot write file")
  void Truncate();                     // back to an empty file; FileError ("Cannot write file")
  void Flush();                        // onto the disk itself; FileError ("Cannot write file")
  // Closes the file and moves it over target, replacing a file there. FileError ("Cannot create
  // file") naming the target; the file then stays, closed, under its own name.
  void MoveOver(const std::string& target);

 private:
  ContinuedFile(std::intptr_t handle, std::uint64_t size, std::string path);
  void Close() noexcept;

  std::intptr_t handle_;
  std::uint64_t size_;
  std::string path_;
};

// Waits until every file written and flushed below folder, and every name made there, is on the
// disk itself, so that it survives a power loss. Natively one flush of the folder's file system
// (syncfs); on Windows nothing is left to wait for, as NewFile::Flush waited per file and NTFS logs
// names in order. False when the system reports an error.
bool CommitToDisk(const std::string& folder);

// Appends the bytes to the end of an existing file and returns only when they, and the file's
// size, are on the disk itself (written through and flushed; natively fsync). For marks that must
// survive a power cut the moment they are made. False when the file does not exist or anything
// fails; a mark that was cut short is then at most a partial last line.
bool AppendDurably(const std::string& path, std::string_view bytes);

// Cuts an existing file back to size bytes and returns only when that is on the disk itself: takes
// back what an AppendDurably that failed may or may not have left. False when the file does not
// exist, is shorter, or anything fails.
bool TruncateDurably(const std::string& path, std::uint64_t size);

// Whether a file name (without folder) is one that ReplacingFileWriter gives its temporary files:
// one found when no writer runs was left by a writer that was cut off.
bool IsLeftoverOfReplacingWriter(std::string_view name);

// Writes the whole content through a ReplacingFileWriter, flushed to the disk before it takes the
// name: these are small files whose content counts (the installation record, links.txt, tokens).
void WriteFileReplacing(const std::string& path, std::string_view bytes, FileAccess access = FileAccess::Usual);

// Creates a new file that only the current user can read or write, for secrets such as a private
// key. An existing file or link at the path is never replaced or followed. FileError ("Cannot
// create file", "Cannot write file"); a file that could not be written whole is removed again.
void WriteNewPrivateFile(const std::string& path, std::string_view bytes);

}  // namespace zura::platform
