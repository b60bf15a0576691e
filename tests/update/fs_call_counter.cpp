// The test program's own definitions of the C library's file-changing calls: each forwards to the
// library's and counts (fs_call_counter.h). Calls that the C library makes inside itself are not
// seen; the platform layer calls these directly, and so does std::filesystem.

#include "tests/update/fs_call_counter.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace zura::test::fscalls {
namespace {

// The product flushes files on threads of its own while it writes the next ones: the count is
// atomic, so that no call goes uncounted and exactly one call is the Kth. The order of those
// threads' calls among the writer's varies from run to run; a crash point inside such a stretch
// is still a crash after K calls.
std::atomic<bool> counting = false;
// Counts from 1 for the first call after StartCounting, so a crashAt of 0 is never reached and the
// run is only counted.
std::atomic<long> count = 0;
long crashAt = 0;
int report = -1;
// Guards the failures below, which calls on any thread look up.
std::mutex failuresMutex;
// An empty suffix or part means that no call of that kind is made to fail.
std::string failingSuffix;
int failingError = 0;
std::string failingListingSuffix;
ListingFailure failingListingHow = ListingFailure::AtOnce;
// The listings that fail in the middle, with the entries they still deliver.
std::map<DIR*, int> listingsToBreak;
// Matched anywhere in the path given to open or openat, unlike the suffixes above. A write or
// flush gets only a descriptor, so the matching descriptors are remembered when they are opened.
std::string failingWritePart;
std::set<int> failingWriteFds;
std::string failingSyncPart;
// Flushes still to fail, shared by all matching files; a negative number never runs out.
int failingSyncsLeft = 0;
std::set<int> failingSyncFds;

// RTLD_NEXT looks for the name in the libraries loaded after this program, which gives the C
// library's function. A plain call by name would come back to the definition below and recurse
// without end. Each caller keeps the pointer in a static, so the lookup is done once per function.
template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The functions below call this after the real call, so the Kth call has taken effect on disk when
// the process ends. The process leaves through _exit, which runs no destructors or exit handlers
// and flushes no stdio buffers, much as if it had been killed. Never call this with failuresMutex
// held: the report goes through this file's own write, which locks that mutex.
void Note(const char* call, const char* path) {
  if (!counting) return;
  // fetch_add returns the old value: with crashAt 3, the third call gets 2, and 2 + 1 matches.
  // Only one thread can draw that number.
  if (count.fetch_add(1) + 1 != crashAt) return;
  // Switched off first, so that the report's own write is not counted.
  counting = false;
  if (report >= 0) {
    char line[512];
    // Only the last part of the path is reported: a rename of "/t/a/x.tmp" gives "rename x.tmp".
    // Calls that have just a descriptor pass null and are reported with an empty name.
    const char* name = path != nullptr ? std::strrchr(path, '/') : nullptr;
    const int size =
        std::snprintf(line, sizeof line, "%s %s\n", call, name != nullptr ? name + 1 : (path != nullptr ? path : ""));
    if (size > 0) [[maybe_unused]]
      const ssize_t written = ::write(report, line, static_cast<size_t>(size));
  }
  ::_exit(kCrashExitCode);
}

// Takes the lock itself, so the caller must not hold it. The length check comes before the
// comparison because a source shorter than the suffix would put the start of the comparison before
// the string.
bool Fails(const char* source) {
  const std::lock_guard lock(failuresMutex);
  if (failingSuffix.empty() || source == nullptr) return false;
  const size_t length = std::strlen(source);
  return length >= failingSuffix.size() &&
         std::strcmp(source + length - failingSuffix.size(), failingSuffix.c_str()) == 0;
}

// Closing slashes are dropped first, so "/t/backup//" ends with "backup"; a lone "/" is kept.
// Unlike Fails it takes no lock, and opendir holds the mutex while passing in the shared suffix.
bool EndsWith(const char* text, const std::string& suffix) {
  if (suffix.empty() || text == nullptr) return false;
  std::string_view view(text);
  while (view.size() > 1 && view.back() == '/') view.remove_suffix(1);
  return view.ends_with(suffix);
}

// O_RDONLY is 0 and has no bit to test, so an open counts as changing files when one of these
// flags is set. Opens that only read are not counted.
bool Writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

}  // namespace

// counting is set last: a thread that sees it true also sees the new crashAt and report.
void StartCounting(long crashAfter, int reportFd) {
  count = 0;
  crashAt = crashAfter;
  report = reportFd;
  counting = true;
}

// With a crashAfter of 0 the run goes through to here, and the result is the number of points at
// which a later run can be made to crash.
long StopCounting() {
  counting = false;
  return count;
}

// Reads the count without stopping it, so calls on other threads may already have moved it on.
long Counted() { return count; }

void FailRenamesFrom(const std::string& suffix, int error) {
  const std::lock_guard lock(failuresMutex);
  failingSuffix = suffix;
  failingError = error;
}

// Forgetting the handles lets listings that are already open read on to their normal end.
void FailListingsOf(const std::string& suffix, ListingFailure how) {
  const std::lock_guard lock(failuresMutex);
  failingListingSuffix = suffix;
  failingListingHow = how;
  listingsToBreak.clear();
}

// Affects only files opened from now on, since descriptors are matched when they are opened.
void FailWritesTo(const std::string& part) {
  const std::lock_guard lock(failuresMutex);
  failingWritePart = part;
  failingWriteFds.clear();
}

// With times 2 the first two flushes of matching files fail and the third goes through; a negative
// number makes each of them fail.
void FailSyncsOf(const std::string& part, int times) {
  const std::lock_guard lock(failuresMutex);
  failingSyncPart = part;
  failingSyncsLeft = times;
  failingSyncFds.clear();
}

// Called for every open, not just the matching ones, because the system hands out closed
// descriptor numbers again. If 7 belonged to a matching file and now belongs to another, it has to
// leave the set, or the new file would fail in its place.
void TrackOpened(const char* path, int fd) {
  if (fd < 0) return;
  const std::lock_guard lock(failuresMutex);
  if (!failingSyncPart.empty() && path != nullptr && std::strstr(path, failingSyncPart.c_str()) != nullptr) {
    failingSyncFds.insert(fd);
  } else {
    failingSyncFds.erase(fd);
  }
  if (!failingWritePart.empty() && path != nullptr && std::strstr(path, failingWritePart.c_str()) != nullptr) {
    failingWriteFds.insert(fd);
  } else {
    failingWriteFds.erase(fd);
  }
}

// Asked by write alone; pwrite, sendfile and copy_file_range go on to the library for these
// descriptors too.
bool WriteFails(int fd) {
  const std::lock_guard lock(failuresMutex);
  return failingWriteFds.contains(fd);
}

// Whether this flush of fd is one to report as failed; counts it off.
bool SyncFails(int fd) {
  const std::lock_guard lock(failuresMutex);
  if (!failingSyncFds.contains(fd) || failingSyncsLeft == 0) return false;
  // Only a positive number is counted down, so a negative one stays as it is and keeps failing.
  if (failingSyncsLeft > 0) --failingSyncsLeft;
  return true;
}

}  // namespace zura::test::fscalls

using zura::test::fscalls::EndsWith;
using zura::test::fscalls::Fails;
using zura::test::fscalls::ListingFailure;
using zura::test::fscalls::Note;
using zura::test::fscalls::Real;
using zura::test::fscalls::SyncFails;
using zura::test::fscalls::TrackOpened;
using zura::test::fscalls::WriteFails;
using zura::test::fscalls::Writes;

extern "C" {

// The descriptor is tracked before the call is noted, and a failed open for writing is counted as
// well.
int open(const char* path, int flags, ...) {
  static const auto real = Real<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  const int fd = real(path, flags, mode);
  TrackOpened(path, fd);
  if (Writes(flags)) Note("open", path);
  return fd;
}

int openat(int folder, const char* path, int flags, ...) {
  static const auto real = Real<int (*)(int, const char*, int, ...)>("openat");
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  const int fd = real(folder, path, flags, mode);
  // The path is compared as the caller gave it; the name of the folder behind the descriptor is
  // not looked at.
  TrackOpened(path, fd);
  if (Writes(flags)) Note("openat", path);
  return fd;
}

ssize_t write(int fd, const void* data, size_t size) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  // Refused before the library is reached, so nothing gets into the file, and the call is not
  // counted.
  if (WriteFails(fd)) {
    errno = ENOSPC;
    return -1;
  }
  const ssize_t result = real(fd, data, size);
  // Descriptors 0 to 2 are the standard streams; what the tests print there must not move the
  // crash points.
  if (fd > 2) Note("write", nullptr);
  return result;
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  const ssize_t result = real(fd, data, size, offset);
  Note("pwrite", nullptr);
  return result;
}

// A failure asked for leaves both names as they were and is not counted. For a real rename the
// crash report names the source.
int rename(const char* from, const char* to) {
  static const auto real = Real<int (*)(const char*, const char*)>("rename");
  if (Fails(from)) {
    errno = zura::test::fscalls::failingError;
    return -1;
  }
  const int result = real(from, to);
  Note("rename", from);
  return result;
}

// Only the text of from is compared with the suffix, whatever folder it is relative to.
int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  static const auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  if (Fails(from)) {
    errno = zura::test::fscalls::failingError;
    return -1;
  }
  const int result = real(fromFolder, from, toFolder, to);
  Note("renameat", from);
  return result;
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  static const auto real = Real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  if (Fails(from)) {
    errno = zura::test::fscalls::failingError;
    return -1;
  }
  const int result = real(fromFolder, from, toFolder, to, flags);
  Note("renameat2", from);
  return result;
}

int unlink(const char* path) {
  static const auto real = Real<int (*)(const char*)>("unlink");
  const int result = real(path);
  Note("unlink", path);
  return result;
}

// With AT_REMOVEDIR this removes folders too, and it is still reported as unlinkat.
int unlinkat(int folder, const char* path, int flags) {
  static const auto real = Real<int (*)(int, const char*, int)>("unlinkat");
  const int result = real(folder, path, flags);
  Note("unlinkat", path);
  return result;
}

int rmdir(const char* path) {
  static const auto real = Real<int (*)(const char*)>("rmdir");
  const int result = real(path);
  Note("rmdir", path);
  return result;
}

// Counts as one call, since the unlink or rmdir that the library makes inside is not seen here.
int remove(const char* path) {
  static const auto real = Real<int (*)(const char*)>("remove");
  const int result = real(path);
  Note("remove", path);
  return result;
}

// Counted whatever the result, so trying to create a folder that already exists is a crash point
// too.
int mkdir(const char* path, mode_t mode) {
  static const auto real = Real<int (*)(const char*, mode_t)>("mkdir");
  const int result = real(path, mode);
  Note("mkdir", path);
  return result;
}

int setxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
  static const auto real = Real<int (*)(const char*, const char*, const void*, size_t, int)>("setxattr");
  const int result = real(path, name, value, size, flags);
  Note("setxattr", path);
  return result;
}

int lsetxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
  static const auto real = Real<int (*)(const char*, const char*, const void*, size_t, int)>("lsetxattr");
  const int result = real(path, name, value, size, flags);
  Note("lsetxattr", path);
  return result;
}

// Only the descriptor is known here, so a crash report names the call but no file.
int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  static const auto real = Real<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
  const int result = real(fd, name, value, size, flags);
  Note("fsetxattr", nullptr);
  return result;
}

int removexattr(const char* path, const char* name) {
  static const auto real = Real<int (*)(const char*, const char*)>("removexattr");
  const int result = real(path, name);
  Note("removexattr", path);
  return result;
}

int fremovexattr(int fd, const char* name) {
  static const auto real = Real<int (*)(int, const char*)>("fremovexattr");
  const int result = real(fd, name);
  Note("fremovexattr", nullptr);
  return result;
}

int chmod(const char* path, mode_t mode) {
  static const auto real = Real<int (*)(const char*, mode_t)>("chmod");
  const int result = real(path, mode);
  Note("chmod", path);
  return result;
}

int fchmod(int fd, mode_t mode) {
  static const auto real = Real<int (*)(int, mode_t)>("fchmod");
  const int result = real(fd, mode);
  Note("fchmod", nullptr);
  return result;
}

int fchmodat(int folder, const char* path, mode_t mode, int flags) {
  static const auto real = Real<int (*)(int, const char*, mode_t, int)>("fchmodat");
  const int result = real(folder, path, mode, flags);
  Note("fchmodat", path);
  return result;
}

int utimensat(int folder, const char* path, const struct timespec times[2], int flags) {
  static const auto real = Real<int (*)(int, const char*, const struct timespec*, int)>("utimensat");
  const int result = real(folder, path, times, flags);
  Note("utimensat", path);
  return result;
}

int futimens(int fd, const struct timespec times[2]) {
  static const auto real = Real<int (*)(int, const struct timespec*)>("futimens");
  const int result = real(fd, times);
  Note("futimens", nullptr);
  return result;
}

int ftruncate(int fd, off_t length) {
  static const auto real = Real<int (*)(int, off_t)>("ftruncate");
  const int result = real(fd, length);
  Note("ftruncate", nullptr);
  return result;
}

int fsync(int fd) {
  static const auto real = Real<int (*)(int)>("fsync");
  // Unlike a refused rename or write, a flush made to fail is still carried out and counted.
  if (SyncFails(fd)) {
    // The data may well have reached the disk; only the system cannot say so.
    real(fd);
    Note("fsync", nullptr);
    // Set last, because the real flush may have changed errno.
    errno = EIO;
    return -1;
  }
  const int result = real(fd);
  Note("fsync", nullptr);
  return result;
}

// Does not ask SyncFails, so FailSyncsOf has no effect on it.
int fdatasync(int fd) {
  static const auto real = Real<int (*)(int)>("fdatasync");
  const int result = real(fd);
  Note("fdatasync", nullptr);
  return result;
}

int syncfs(int fd) {
  static const auto real = Real<int (*)(int)>("syncfs");
  const int result = real(fd);
  Note("syncfs", nullptr);
  return result;
}

int sync_file_range(int fd, off64_t offset, off64_t size, unsigned int flags) {
  static const auto real = Real<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
  const int result = real(fd, offset, size, flags);
  Note("sync_file_range", nullptr);
  return result;
}

// Each call counts once whatever its size, so a copy done in several pieces has a crash point
// after each piece.
ssize_t sendfile(int out, int in, off_t* offset, size_t count) {
  static const auto real = Real<ssize_t (*)(int, int, off_t*, size_t)>("sendfile");
  const ssize_t result = real(out, in, offset, count);
  Note("sendfile", nullptr);
  return result;
}

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t size, unsigned int flags) {
  static const auto real = Real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned int)>("copy_file_range");
  const ssize_t result = real(in, inOffset, out, outOffset, size, flags);
  Note("copy_file_range", nullptr);
  return result;
}

DIR* opendir(const char* path) {
  static const auto real = Real<DIR* (*)(const char*)>("opendir");
  // Both answers are taken under one lock, so they belong to the same FailListingsOf call. The
  // lock is released before the library opens the folder.
  std::unique_lock lock(zura::test::fscalls::failuresMutex);
  const bool failing = EndsWith(path, zura::test::fscalls::failingListingSuffix);
  const bool failsAtOnce = failing && zura::test::fscalls::failingListingHow == ListingFailure::AtOnce;
  lock.unlock();
  if (failsAtOnce) {
    errno = EIO;
    return nullptr;
  }
  DIR* folder = real(path);
  if (failing && folder != nullptr) {
    lock.lock();
    // Four reads succeed and the fifth fails. Any "." and ".." entries count among the four, and a
    // folder with fewer than four entries reaches its normal end first.
    zura::test::fscalls::listingsToBreak[folder] = 4;
  }
  return folder;
}

// Null means either the end or an error, and only errno tells them apart, so a caller has to clear
// errno before reading.
struct dirent* readdir(DIR* folder) {
  static const auto real = Real<struct dirent* (*)(DIR*)>("readdir");
  {
    const std::lock_guard lock(zura::test::fscalls::failuresMutex);
    auto& breaking = zura::test::fscalls::listingsToBreak;
    // The number is tested before it is lowered: 4, 3, 2 and 1 let the read through and 0 breaks
    // it. The handle is then forgotten, so the failure comes once for each listing.
    if (const auto found = breaking.find(folder); found != breaking.end() && found->second-- == 0) {
      breaking.erase(found);
      errno = EIO;
      return nullptr;
    }
  }
  return real(folder);
}

int closedir(DIR* folder) {
  static const auto real = Real<int (*)(DIR*)>("closedir");
  {
    const std::lock_guard lock(zura::test::fscalls::failuresMutex);
    // Done before the real close, because the library may then give the same address to a new
    // listing, even on another thread, whose entry would be erased here by mistake.
    zura::test::fscalls::listingsToBreak.erase(folder);
  }
  return real(folder);
}

}  // extern "C"
