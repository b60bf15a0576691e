#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "platform/fs.h"
#include "platform/posix/dos_attrib.h"
#include "platform/posix/held_files.h"
#include "platform/posix/native_path.h"
#include "platform/posix/unique_handles.h"

// The Win32 file model on a Unix file system, as Wine presents it: the hidden and system bits in
// the user.DOSATTRIB attribute, read-only as the absence of every write bit, every non-folder with
// the archive bit, names that begin with "." hidden, a symbolic link to a folder a reparse point
// and a dangling link not listed at all. Wine keeps no read-only or archive bit on a folder; here a
// folder keeps both in user.DOSATTRIB (where Wine ignores them), so that tests can build the
// folders with further bits that Windows has.

namespace zura::platform {

using posix::ToNativePath;

namespace {

constexpr std::uint32_t kFolderStoredBits =
    kAttributeReadOnly | kAttributeHidden | kAttributeSystem | kAttributeArchive;
constexpr std::uint32_t kFileStoredBits = kAttributeHidden | kAttributeSystem;
constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

std::string_view NameOf(std::string_view nativePath) {
  while (nativePath.size() > 1 && nativePath.back() == '/') nativePath.remove_suffix(1);
  const size_t separator = nativePath.rfind('/');
  return separator == std::string_view::npos ? nativePath : nativePath.substr(separator + 1);
}

std::optional<std::uint32_t> AttributesOf(const std::string& nativePath, std::string_view name) {
  struct stat link;
  if (::lstat(nativePath.c_str(), &link) != 0) return std::nullopt;
  struct stat target = link;
  const bool isLink = S_ISLNK(link.st_mode);
  if (isLink && ::stat(nativePath.c_str(), &target) != 0) return std::nullopt;

  const std::uint32_t stored = posix::ParseDosAttrib(posix::ReadDosAttrib(nativePath).value_or(""));
  std::uint32_t attributes;
  if (S_ISDIR(target.st_mode)) {
    attributes = kAttributeDirectory | (stored & kFolderStoredBits);
    if (isLink) attributes |= kAttributeReparsePoint;
  } else {
    attributes = kAttributeArchive | (stored & kFileStoredBits);
  }
  if ((target.st_mode & kAnyWriteBit) == 0) attributes |= kAttributeReadOnly;
  if (name.size() > 1 && name.front() == '.' && name != "..") attributes |= kAttributeHidden;
  return attributes;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "*" and "?" with ASCII case ignored, as the Win32 search matches long names.
bool MatchesWildcard(std::string_view name, std::string_view wildcard) {
  if (wildcard.empty()) return name.empty();
  if (wildcard.front() == '*') {
    for (size_t skip = 0; skip <= name.size(); ++skip) {
      if (MatchesWildcard(name.substr(skip), wildcard.substr(1))) return true;
    }
    return false;
  }
  if (name.empty()) return false;
  if (wildcard.front() != '?' && AsciiLower(wildcard.front()) != AsciiLower(name.front())) return false;
  return MatchesWildcard(name.substr(1), wildcard.substr(1));
}

bool MatchesEverything(std::string_view wildcard) { return wildcard == "*" || wildcard == "*.*"; }

bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename: look first.
  struct stat existing;
  if (::lstat(to.c_str(), &existing) == 0 || errno != ENOENT) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool IsFolder(const std::string& nativePath) {
  struct stat status;
  return ::stat(nativePath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Windows' refusal to delete or replace a running program's file, for this process's own
// executable: the file it was started from (by device and inode), whatever name it now has.
bool IsOwnRunningImage(const struct stat& status) {
  static const std::optional<std::pair<dev_t, ino_t>> image = []() -> std::optional<std::pair<dev_t, ino_t>> {
    struct stat self;
    if (::stat("/proc/self/exe", &self) != 0) return std::nullopt;
    return std::pair(self.st_dev, self.st_ino);
  }();
  return image && std::pair(status.st_dev, status.st_ino) == *image;
}

// Nor does Windows let a file go that this process reads without sharing deletion.
bool IsHeldFile(const std::string& nativePath) {
  struct stat status;
  return ::lstat(nativePath.c_str(), &status) == 0 && posix::IsHeld(status);
}

bool RefuseAsRunning(const std::string& nativePath) {
  struct stat status;
  if (::lstat(nativePath.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  if (IsOwnRunningImage(status)) {
    errno = ETXTBSY;
    return true;
  }
  if (posix::IsHeld(status)) {
    errno = EBUSY;
    return true;
  }
  return false;
}

}  // namespace

SearchOutcome SearchFolder(const std::string& pattern, std::uint32_t attributeMask, const SearchVisitor& visit) {
  const size_t separator = pattern.rfind('\\');
  const std::string folder = separator == std::string::npos ? "./" : ToNativePath(pattern.substr(0, separator + 1));
  const std::string_view wildcard = std::string_view(pattern).substr(separator + 1);

  posix::ScopedDir dir(::opendir(folder.c_str()));
  if (!dir) return errno == ENOENT ? SearchOutcome::FolderMissing : SearchOutcome::Failed;
  // readdir's own order is the file system's order, "." and ".." included, as FindNextFileW gives.
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) return errno == 0 ? SearchOutcome::Complete : SearchOutcome::Failed;
    const std::string name = entry->d_name;
    if (!MatchesEverything(wildcard) && !MatchesWildcard(name, wildcard)) continue;
    const auto attributes = AttributesOf(folder + name, name);
    if (!attributes || !SearchDelivers(*attributes, attributeMask)) continue;
    visit({name, *attributes});
  }
}

bool ShellMove(const std::string& source, const std::string& destination) {
  const std::string from = ToNativePath(WithoutTrailingBackslashes(source));
  std::string to = ToNativePath(WithoutTrailingBackslashes(destination));
  struct stat status;
  if (::lstat(from.c_str(), &status) != 0) return false;
  if (IsFolder(to)) to += "/" + std::string(NameOf(from));
  // Unlike the shell, nothing is merged into an entry of the same name: the move fails.
  return RenameWithoutReplacing(from, to);
}

bool ShellDelete(const std::string& path) {
  // Without the trailing separator a link to a folder is removed itself, never what it points at.
  const std::string target = ToNativePath(WithoutTrailingBackslashes(path));
  struct stat status;
  if (::lstat(target.c_str(), &status) != 0 || RefuseAsRunning(target)) return false;
  std::error_code error;
  std::filesystem::remove_all(target, error);
  return !error;
}

bool FileExists(const std::string& path) {
  struct stat status;
  return ::stat(ToNativePath(path).c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

bool FolderExists(const std::string& path) { return IsFolder(ToNativePath(path)); }

bool MoveWithoutReplacing(const std::string& source, const std::string& destination) {
  const std::string from = ToNativePath(source);
  const std::string to = ToNativePath(destination);
  if (IsHeldFile(from)) return false;
  if (RenameWithoutReplacing(from, to)) return true;
  if (errno != EXDEV || IsFolder(from)) return false;
  // A file moves to another file system as a copy, the original removed only once the copy is whole.
  std::error_code error;
  if (!std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, error)) return false;
  if (::unlink(from.c_str()) == 0) return true;
  ::unlink(to.c_str());
  return false;
}

bool DeleteSingleFile(const std::string& path) {
  const std::string target = ToNativePath(path);
  struct stat status;
  if (::lstat(target.c_str(), &status) != 0) return false;
  const auto attributes = AttributesOf(target, NameOf(target));
  if (attributes && (*attributes & (kAttributeDirectory | kAttributeReadOnly)) != 0) return false;
  if (RefuseAsRunning(target)) return false;
  return ::unlink(target.c_str()) == 0;
}

bool RemoveFileForced(const std::string& path) {
  const std::string target = ToNativePath(path);
  struct stat status;
  if (::lstat(target.c_str(), &status) != 0 || S_ISDIR(status.st_mode) || RefuseAsRunning(target)) return false;
  // Deleting needs no write bit on the file itself; its attributes go with it.
  return ::unlink(target.c_str()) == 0;
}

bool RenameFileReplacing(const std::string& source, const std::string& destination) {
  const std::string from = ToNativePath(source);
  const std::string to = ToNativePath(destination);
  if (RefuseAsRunning(to) || IsHeldFile(from)) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool CopyFileWithoutReplacing(const std::string& source, const std::string& destination) {
  const std::string from = ToNativePath(source);
  const std::string to = ToNativePath(destination);
  const auto attributes = AttributesOf(from, NameOf(from));
  if (!attributes || (*attributes & kAttributeDirectory) != 0) return false;
  std::error_code error;
  if (!std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, error)) return false;
  const auto time = std::filesystem::last_write_time(from, error);
  if (!error) std::filesystem::last_write_time(to, time, error);
  return WriteAttributes(destination, *attributes);
}

bool CreateFolderWithParents(const std::string& path) {
  const std::string folder = ToNativePath(WithoutTrailingBackslashes(path));
  if (folder.empty()) return false;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return IsFolder(folder);
}

bool RemoveEmptyFolder(const std::string& path) {
  const std::string target = ToNativePath(WithoutTrailingBackslashes(path));
  struct stat status;
  if (::lstat(target.c_str(), &status) != 0) return false;
  // A link is removed itself, whatever it points to; a folder only when nothing is left in it.
  if (S_ISLNK(status.st_mode)) return IsFolder(target) && ::unlink(target.c_str()) == 0;
  return S_ISDIR(status.st_mode) && ::rmdir(target.c_str()) == 0;
}

std::optional<std::uint32_t> ReadAttributes(const std::string& path) {
  const std::string target = ToNativePath(path);
  return AttributesOf(target, NameOf(target));
}

bool WriteAttributes(const std::string& path, std::uint32_t attributes) {
  const std::string target = ToNativePath(path);
  struct stat status;
  if (::stat(target.c_str(), &status) != 0) return false;
  const bool folder = S_ISDIR(status.st_mode);
  const mode_t mode = status.st_mode & 07777;
  mode_t finalMode = mode;
  if (!folder) {
    if ((attributes & kAttributeReadOnly) != 0) {
      finalMode = mode & ~kAnyWriteBit;
    } else if ((mode & kAnyWriteBit) == 0) {
      finalMode = mode | S_IWUSR;
    }
  }

  const std::uint32_t stored = attributes & (folder ? kFolderStoredBits : kFileStoredBits);
  const std::string value = stored != 0 ? posix::FormatDosAttrib(stored) : std::string();
  if (posix::ReadDosAttrib(target).value_or("") != value) {
    // The user.* attributes of an entry can be changed only while its owner may write it.
    const bool lift = (mode & S_IWUSR) == 0;
    if (lift) ::chmod(target.c_str(), mode | S_IWUSR);
    const bool written = posix::WriteDosAttrib(target, value);
    if (lift && (!written || finalMode == mode)) ::chmod(target.c_str(), mode);
    if (!written) return false;
  }
  return finalMode == mode || ::chmod(target.c_str(), finalMode) == 0;
}

std::optional<std::chrono::system_clock::time_point> ReadLastWriteTime(const std::string& path) {
  struct stat status;
  if (::stat(ToNativePath(path).c_str(), &status) != 0) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

bool SetLastWriteTime(const std::string& path, std::chrono::system_clock::time_point time) {
  const auto sinceEpoch = std::chrono::floor<std::chrono::nanoseconds>(time.time_since_epoch());
  const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds.count());
  times[1].tv_nsec = static_cast<long>((sinceEpoch - seconds).count());
  return ::utimensat(AT_FDCWD, ToNativePath(path).c_str(), times, 0) == 0;
}

}  // namespace zura::platform
