#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/file_trust.h"
#include "platform/fs.h"
#include "platform/posix/file_failure.h"
#include "platform/posix/file_trust_posix.h"
#include "platform/posix/native_path.h"

namespace zura::platform {

namespace {

// Where Linux keeps a file's POSIX access ACL, and that attribute's layout
// (linux/posix_acl_xattr.h): a little-endian version word, then entries of tag, permissions, id.
constexpr const char* kAccessAclName = "system.posix_acl_access";
constexpr std::uint32_t kAclVersion = 2;
constexpr size_t kAclHeaderSize = 4;
constexpr size_t kAclEntrySize = 8;
enum AclTag : std::uint16_t {
  kUserObj = 0x01,
  kUser = 0x02,
  kGroupObj = 0x04,
  kGroup = 0x08,
  kMask = 0x10,
  kOther = 0x20
};
constexpr std::uint16_t kAclWrite = 0x2;

std::uint32_t LittleEndian(const unsigned char* bytes, size_t size) {
  std::uint32_t value = 0;
  for (size_t i = size; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

// The uid owning the running image: whoever may replace the updater's file may do anything the
// updater does, so what they wrote is no less trusted than the updater itself. Read once; the
// image's owner does not change under a running process in any way that would matter here.
uid_t ImageOwner() {
  static const uid_t owner = [] {
    struct stat status {};
    return ::stat("/proc/self/exe", &status) == 0 ? status.st_uid : uid_t{0};
  }();
  return owner;
}

bool IsTrustedUser(uid_t uid) { return uid == 0 || uid == ImageOwner(); }

std::string UserText(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
  return "uid " + std::to_string(uid);
}

std::string GroupText(gid_t gid) {
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return std::string("group ") + found->gr_name;
  }
  return "gid " + std::to_string(gid);
}

EntryTrust Verdict(TrustVerdict verdict, std::string detail = {}) { return EntryTrust{verdict, std::move(detail)}; }

// Who besides the trusted may write, by the access ACL: a named user's or a group's entry counts
// only through the mask, as the kernel grants it.
std::optional<EntryTrust> WriterByAcl(const std::string& acl, const struct stat& status) {
  if (acl.size() < kAclHeaderSize || (acl.size() - kAclHeaderSize) % kAclEntrySize != 0 ||
      LittleEndian(reinterpret_cast<const unsigned char*>(acl.data()), 4) != kAclVersion) {
    return Verdict(TrustVerdict::Unreadable, "an access list of an unknown form");
  }
  struct Entry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
  };
  std::vector<Entry> entries;
  std::uint16_t mask = 0x7;  // only a minimal ACL, whose group entry is the group bits, has none
  for (size_t at = kAclHeaderSize; at < acl.size(); at += kAclEntrySize) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(acl.data() + at);
    const Entry entry{static_cast<std::uint16_t>(LittleEndian(bytes, 2)),
                      static_cast<std::uint16_t>(LittleEndian(bytes + 2, 2)), LittleEndian(bytes + 4, 4)};
    if (entry.tag == kMask) mask = entry.permissions;
    entries.push_back(entry);
  }
  for (const Entry& entry : entries) {
    const bool masked = entry.tag == kUser || entry.tag == kGroupObj || entry.tag == kGroup;
    if ((entry.permissions & kAclWrite) == 0 || (masked && (mask & kAclWrite) == 0)) continue;
    switch (entry.tag) {
      case kUser:
        if (!IsTrustedUser(static_cast<uid_t>(entry.id))) {
          return Verdict(TrustVerdict::OthersMayWrite, UserText(static_cast<uid_t>(entry.id)));
        }
        break;
      case kGroupObj:
        return Verdict(TrustVerdict::OthersMayWrite, GroupText(status.st_gid));
      case kGroup:
        return Verdict(TrustVerdict::OthersMayWrite, GroupText(static_cast<gid_t>(entry.id)));
      case kOther:
        return Verdict(TrustVerdict::OthersMayWrite, "everyone");
      default:
        break;  // the owner's own entry, and the mask
    }
  }
  return std::nullopt;
}

// The attribute's bytes, or nothing when the entry has no access ACL (or its file system keeps none).
template <typename Read>
std::optional<std::string> ReadAccessAcl(const Read& read, int& error) {
  error = 0;
  std::string bytes(256, '\0');
  for (;;) {
    const ssize_t size = read(bytes.data(), bytes.size());
    if (size >= 0) {
      bytes.resize(static_cast<size_t>(size));
      return bytes;
    }
    if (errno == ERANGE) {
      const ssize_t needed = read(nullptr, 0);
      if (needed >= 0) {
        bytes.resize(static_cast<size_t>(needed) + kAclEntrySize);
        continue;
      }
    }
    if (errno != ENODATA && errno != ENOTSUP) error = errno;
    return std::nullopt;
  }
}

template <typename Read>
EntryTrust Evaluate(const struct stat& status, const Read& readAcl) {
  if (!IsTrustedUser(status.st_uid)) return Verdict(TrustVerdict::ForeignOwner, UserText(status.st_uid));
  int error = 0;
  const std::optional<std::string> acl = ReadAccessAcl(readAcl, error);
  if (error != 0) return Verdict(TrustVerdict::Unreadable, posix::SystemReason(error));
  if (acl) {
    // With an access ACL the group bits are its mask: the entries say who may write.
    const std::optional<EntryTrust> writer = WriterByAcl(*acl, status);
    return writer ? *writer : Verdict(TrustVerdict::Trusted);
  }
  if ((status.st_mode & S_IWGRP) != 0) return Verdict(TrustVerdict::OthersMayWrite, GroupText(status.st_gid));
  if ((status.st_mode & S_IWOTH) != 0) return Verdict(TrustVerdict::OthersMayWrite, "everyone");
  return Verdict(TrustVerdict::Trusted);
}

}  // namespace

EntryTrust CheckEntryTrust(const std::string& path) {
  const std::string nativePath = posix::ToNativePath(WithoutTrailingBackslashes(path));
  struct stat status {};
  if (::lstat(nativePath.c_str(), &status) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return Verdict(TrustVerdict::Missing);
    return Verdict(TrustVerdict::Unreadable, posix::SystemReason(error));
  }
  if (S_ISLNK(status.st_mode)) return Verdict(TrustVerdict::Link);
  return Evaluate(
      status, [&](void* buffer, size_t size) { return ::lgetxattr(nativePath.c_str(), kAccessAclName, buffer, size); });
}

EntryTrust posix::CheckOpenFileTrust(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return Verdict(TrustVerdict::Unreadable, posix::SystemReason(errno));
  return Evaluate(status, [fd](void* buffer, size_t size) { return ::fgetxattr(fd, kAccessAclName, buffer, size); });
}

EntryTrust CheckFileTrust(const ReadOnlyFile& file) {
  return posix::CheckOpenFileTrust(static_cast<int>(file.handle_));
}

TrustedFolderOutcome CreateTrustedFolder(const std::string& path) {
  const std::string nativePath = posix::ToNativePath(WithoutTrailingBackslashes(path));
  // mkdir never follows a link at the path and fails on anything there. Without group or other
  // write bits, a default ACL of the folder above cannot grant a named entry write either: the
  // new folder's mask comes from these group bits.
  if (::mkdir(nativePath.c_str(), 0755) == 0) return TrustedFolderOutcome::Created;
  return errno == EEXIST ? TrustedFolderOutcome::AlreadyExists : TrustedFolderOutcome::Failed;
}

}  // namespace zura::platform
