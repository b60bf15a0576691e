// Entries planted natively the way a less privileged user would leave them: another owner (chown,
// which needs root; the suite runs as root, CI too), write bits for the group or others, a POSIX
// access ACL that grants write.

#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/file_trust.h"
#include "tests/fs/fs_fixtures.h"

namespace zura::platform {
namespace {

using test::MakeFile;
using test::MakeFolder;
using test::PathOf;

// A uid that no account of this machine has, so nobody trusted owns what is given to it.
uid_t UnusedUid() {
  // The probe goes upward from 54321 and stops at the first uid that getpwuid has no entry for.
  // Having no account name, that uid shows up in the details as a number, such as "uid 54321".
  for (uid_t uid = 54321;; ++uid) {
    if (::getpwuid(uid) == nullptr) return uid;
  }
}

class FileTrustPosix : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so without root each test of this
    // fixture is reported as skipped, not failed. The expected "group root" details also count on
    // the files having root's group.
    if (::geteuid() != 0)
      GTEST_SKIP() << "planting another user's file needs root (chown); this run is uid " << ::geteuid();
  }

  std::string Path(const std::string& relative) const { return root_.CorePath() + "\\" + relative; }
  // The core's paths use backslashes; libc calls such as chmod and chown need the host's own form.
  std::string Native(const std::string& relative) const { return PathOf(Path(relative)).string(); }

  // chmod is not subject to the umask, so the entry ends up with just the mode given, which a mode
  // passed at creation would not guarantee.
  void Chmod(const std::string& relative, mode_t mode) const {
    ASSERT_EQ(::chmod(Native(relative).c_str(), mode), 0) << relative;
  }

  test::TempFolder root_;
};

TEST_F(FileTrustPosix, WriteBitsForTheGroupOrOthersAreRefusedOnFilesAndFolders) {
  struct Case {
    bool folder;
    mode_t mode;
    TrustVerdict verdict;
    std::string detail;
  };
  // Write is the 2 in each octal digit, with or without read: 0624 is refused like 0664, and 0602
  // like 0646. Where both the group and others may write, as in 01777, the detail names the group;
  // 01757 leaves the group at 5 (no write), so everyone is named.
  const Case cases[] = {
      {false, 0644, TrustVerdict::Trusted, ""},
      {false, 0600, TrustVerdict::Trusted, ""},
      {false, 0444, TrustVerdict::Trusted, ""},
      {false, 0755, TrustVerdict::Trusted, ""},
      {false, 0664, TrustVerdict::OthersMayWrite, "group root"},
      {false, 0624, TrustVerdict::OthersMayWrite, "group root"},
      {false, 0646, TrustVerdict::OthersMayWrite, "everyone"},
      {false, 0602, TrustVerdict::OthersMayWrite, "everyone"},
      {true, 0755, TrustVerdict::Trusted, ""},
      {true, 0700, TrustVerdict::Trusted, ""},
      {true, 0775, TrustVerdict::OthersMayWrite, "group root"},
      {true, 0757, TrustVerdict::OthersMayWrite, "everyone"},
      {true, 01777, TrustVerdict::OthersMayWrite, "group root"},  // the sticky bit keeps names, not new ones
      {true, 01757, TrustVerdict::OthersMayWrite, "everyone"},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string name = "entry" + std::to_string(index++);
    if (c.folder) {
      MakeFolder(Path(name));
    } else {
      MakeFile(Path(name));
    }
    Chmod(name, c.mode);
    const EntryTrust byPath = CheckEntryTrust(Path(name));
    EXPECT_EQ(byPath.verdict, c.verdict) << std::oct << c.mode;
    EXPECT_EQ(byPath.detail, c.detail) << std::oct << c.mode;
    // Folders are checked by path only, because OpenNotFollowingLinks throws for them. For a file,
    // the check through the handle must agree with the one by path.
    if (!c.folder) {
      const std::optional<ReadOnlyFile> file = ReadOnlyFile::OpenNotFollowingLinks(Path(name));
      ASSERT_TRUE(file);
      EXPECT_EQ(CheckFileTrust(*file).verdict, c.verdict) << std::oct << c.mode;
    }
  }
}

TEST_F(FileTrustPosix, AnotherOwnerIsRefusedWhateverTheMode) {
  const uid_t stranger = UnusedUid();
  MakeFile(Path("ZuRa.Updater.journal"), 0, "planted");
  MakeFolder(Path("backup"));
  // The group is set to 0, so the owner is the only thing foreign about the entry.
  ASSERT_EQ(::chown(Native("ZuRa.Updater.journal").c_str(), stranger, 0), 0);
  ASSERT_EQ(::chown(Native("backup").c_str(), stranger, 0), 0);
  // With 0444 nobody has a write bit, so a refusal can only come from the owner. The mode is no
  // protection here, since an owner may change it back at will.
  Chmod("ZuRa.Updater.journal", 0444);

  for (const std::string name : {"ZuRa.Updater.journal", "backup"}) {
    const EntryTrust trust = CheckEntryTrust(Path(name));
    EXPECT_EQ(trust.verdict, TrustVerdict::ForeignOwner) << name;
    EXPECT_EQ(trust.detail, "uid " + std::to_string(stranger)) << name;
    EXPECT_EQ(DescribeDistrust(trust), "is owned by uid " + std::to_string(stranger));
  }

  // An owner with an account is named by it.
  const struct passwd* daemon = ::getpwnam("daemon");
  // A machine without this account leaves the step out. The getpwnam result lives in storage that
  // a later lookup may overwrite, so pw_uid is read before CheckEntryTrust runs.
  if (daemon != nullptr) {
    ASSERT_EQ(::chown(Native("backup").c_str(), daemon->pw_uid, 0), 0);
    EXPECT_EQ(CheckEntryTrust(Path("backup")).detail, "daemon");
  }
}

TEST_F(FileTrustPosix, TheOpenFileIsCheckedNotWhateverHasItsNameNow) {
  const uid_t stranger = UnusedUid();
  MakeFile(Path("ZuRa.Updater.journal"), 0, "planted");
  ASSERT_EQ(::chown(Native("ZuRa.Updater.journal").c_str(), stranger, 0), 0);
  // This has to come before the rename below, as the descriptor stays bound to the file it opened
  // and not to the name. Opening succeeds despite the foreign owner: judging the file is left to
  // CheckFileTrust.
  const std::optional<ReadOnlyFile> opened = ReadOnlyFile::OpenNotFollowingLinks(Path("ZuRa.Updater.journal"));
  ASSERT_TRUE(opened);

  // The planted file's name now leads to a trusted file; what was opened is still the planted one.
  MakeFile(Path("ours"), 0, "ours");
  ASSERT_EQ(::rename(Native("ours").c_str(), Native("ZuRa.Updater.journal").c_str()), 0);
  // The same name now gives two answers: the path leads to the new file, the handle to the old
  // one. Whoever reads through a handle must therefore check that handle, not the path.
  EXPECT_TRUE(CheckEntryTrust(Path("ZuRa.Updater.journal")).IsTrusted());
  EXPECT_EQ(CheckFileTrust(*opened).verdict, TrustVerdict::ForeignOwner);
}

// The access ACL as Linux keeps it in system.posix_acl_access (linux/posix_acl_xattr.h).
struct AclEntry {
  std::uint16_t tag;
  // Read is 4, write 2 and execute 1, as in one octal digit of a mode.
  std::uint16_t permissions;
  // Has a meaning for kUser and kGroup entries only; the other tags carry kNoId.
  std::uint32_t id;
};
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

// Builds the attribute's value: a 4-byte version, then 8 bytes for each entry, so five entries
// take 4 + 5 * 8 = 44 bytes.
std::string AclBytes(const std::vector<AclEntry>& entries) {
  std::string bytes;
  // Writes the low byte first whatever the host's byte order, as the format wants it: 4242
  // (0x1092) in four bytes becomes 92 10 00 00.
  auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  put(2, 4);
  for (const AclEntry& entry : entries) {
    put(entry.tag, 2);
    put(entry.permissions, 2);
    put(entry.id, 4);
  }
  return bytes;
}

TEST_F(FileTrustPosix, AnAccessAclIsReadInsteadOfTheGroupBits) {
  const uid_t stranger = UnusedUid();
  struct Case {
    const char* what;
    std::vector<AclEntry> acl;
    TrustVerdict verdict;
    std::string detail;
  };
  // The mask caps named users, named groups and the owning group: 6 under mask 6 keeps write, 6
  // under mask 4 leaves 4, read only. The kernel refuses a list whose tags are out of the order
  // used here, or one with named entries but no mask, so keep both when adding a case.
  const Case cases[] = {
      {"a named user may write",
       {{kUserObj, 6, kNoId}, {kUser, 6, stranger}, {kGroupObj, 4, kNoId}, {kMask, 6, kNoId}, {kOther, 4, kNoId}},
       TrustVerdict::OthersMayWrite,
       "uid " + std::to_string(stranger)},
      {"the mask takes a named user's write away",
       {{kUserObj, 6, kNoId}, {kUser, 6, stranger}, {kGroupObj, 4, kNoId}, {kMask, 4, kNoId}, {kOther, 4, kNoId}},
       TrustVerdict::Trusted,
       ""},
      // The group bits show the mask (rw), which alone would have been refused.
      {"only root is named, with write",
       {{kUserObj, 6, kNoId}, {kUser, 6, 0}, {kGroupObj, 4, kNoId}, {kMask, 6, kNoId}, {kOther, 4, kNoId}},
       TrustVerdict::Trusted,
       ""},
      {"a named group may write",
       {{kUserObj, 6, kNoId}, {kGroupObj, 4, kNoId}, {kGroup, 6, 4242}, {kMask, 6, kNoId}, {kOther, 4, kNoId}},
       TrustVerdict::OthersMayWrite,
       "gid 4242"},
      {"the owning group may write",
       {{kUserObj, 6, kNoId}, {kUser, 4, stranger}, {kGroupObj, 6, kNoId}, {kMask, 6, kNoId}, {kOther, 4, kNoId}},
       TrustVerdict::OthersMayWrite,
       "group root"},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string name = "acl" + std::to_string(index++);
    MakeFile(Path(name));
    const std::string bytes = AclBytes(c.acl);
    if (::setxattr(Native(name).c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) != 0) {
      // Only a file system without ACL support skips the test; with any other error the case was
      // never set up, which counts as a failure.
      if (errno == ENOTSUP) GTEST_SKIP() << "the file system of the temporary folder keeps no POSIX ACL";
      FAIL() << c.what << ": " << std::strerror(errno);
    }
    const EntryTrust trust = CheckEntryTrust(Path(name));
    EXPECT_EQ(trust.verdict, c.verdict) << c.what;
    EXPECT_EQ(trust.detail, c.detail) << c.what;
    const std::optional<ReadOnlyFile> file = ReadOnlyFile::OpenNotFollowingLinks(Path(name));
    ASSERT_TRUE(file);
    EXPECT_EQ(CheckFileTrust(*file).verdict, c.verdict) << c.what;
  }
}

TEST_F(FileTrustPosix, ATrustedFolderGetsNoWriteBitForOthersWhateverTheUmask) {
  // An umask of 0 takes no bits away from what the folder is created with, so a mode that relied
  // on the usual umask to drop write bits would show up here.
  const mode_t previous = ::umask(0);
  const TrustedFolderOutcome outcome = CreateTrustedFolder(Path("staging"));
  ::umask(previous);
  // Asserted only after the umask is back, because a failed ASSERT leaves the test at once and the
  // umask belongs to the whole process.
  ASSERT_EQ(outcome, TrustedFolderOutcome::Created);
  struct stat status {};
  ASSERT_EQ(::lstat(Native("staging").c_str(), &status), 0);
  // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits, so one of
  // those being set would fail this too.
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  EXPECT_TRUE(CheckEntryTrust(Path("staging")).IsTrusted());
}

}  // namespace
}  // namespace zura::platform
