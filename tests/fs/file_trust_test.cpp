// What the trust service says of entries this process made itself, of missing ones, and of the
// folders it makes for the trusted; on both builds. Planted entries (another owner, rights for
// others) are in the per-system tests beside this one.

#include "platform/file_trust.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/fs.h"
#include "tests/fs/fs_fixtures.h"

namespace zura::platform {
namespace {

using test::MakeFile;
using test::MakeFolder;

class FileTrust : public ::testing::Test {
 protected:
  // Joined with a backslash on both builds, as the core's functions take it; test::PathOf turns
  // the result into a path for the standard library.
  std::string Path(const std::string& relative) const { return root_.CorePath() + "\\" + relative; }

  // GoogleTest makes a new fixture object for each test, so every test starts with a folder of its
  // own and names can repeat between tests.
  test::TempFolder root_;
};

TEST_F(FileTrust, WhatThisProcessMadeIsTrustedByPathAndThroughItsHandle) {
  MakeFile(Path("ZuRa.Updater.journal"), 0, "journal");
  MakeFolder(Path("backup"));
  EXPECT_EQ(CheckEntryTrust(Path("ZuRa.Updater.journal")).verdict, TrustVerdict::Trusted)
      << CheckEntryTrust(Path("ZuRa.Updater.journal")).detail;
  EXPECT_EQ(CheckEntryTrust(Path("backup")).verdict, TrustVerdict::Trusted);
  EXPECT_EQ(CheckEntryTrust(Path("backup\\")).verdict, TrustVerdict::Trusted);  // the folder itself

  const std::optional<ReadOnlyFile> journal = ReadOnlyFile::OpenNotFollowingLinks(Path("ZuRa.Updater.journal"));
  ASSERT_TRUE(journal);
  // The seven bytes of "journal" show that the handle leads to the file written above.
  EXPECT_EQ(journal->Size(), 7u);
  const EntryTrust opened = CheckFileTrust(*journal);
  EXPECT_TRUE(opened.IsTrusted()) << DescribeDistrust(opened);
  // A trusted entry has no complaint to describe, so the text is empty.
  EXPECT_TRUE(DescribeDistrust(opened).empty());
}

TEST_F(FileTrust, NothingAtThePathIsMissingNotTrusted) {
  // An absent entry, one below an absent folder and one with a trailing backslash must all come
  // out as Missing, not as Unreadable.
  for (const std::string& path : {Path("absent"), Path("absent\\below"), Path("absent\\")}) {
    const EntryTrust trust = CheckEntryTrust(path);
    EXPECT_EQ(trust.verdict, TrustVerdict::Missing) << path;
    EXPECT_FALSE(trust.IsTrusted());
  }
  // Absence is an empty optional, not an exception; FileError is kept for something that is there
  // but is refused, as the next test shows.
  EXPECT_FALSE(ReadOnlyFile::OpenNotFollowingLinks(Path("absent")));
}

TEST_F(FileTrust, OpeningWithoutFollowingRefusesFoldersAndLinks) {
  MakeFolder(Path("folder"));
  EXPECT_THROW(ReadOnlyFile::OpenNotFollowingLinks(Path("folder")), FileError);
  if constexpr (!test::kWindowsBuild) {
    MakeFile(Path("planted elsewhere"), 0, "someone else's");
    // The target was made by this process and would pass by itself, so the Link verdict below can
    // only come from judging the entry at the path and not what it points to.
    test::fs::create_symlink(test::PathOf(Path("planted elsewhere")), test::PathOf(Path("ZuRa.Updater.journal")));
    EXPECT_EQ(CheckEntryTrust(Path("ZuRa.Updater.journal")).verdict, TrustVerdict::Link);
    EXPECT_THROW(ReadOnlyFile::OpenNotFollowingLinks(Path("ZuRa.Updater.journal")), FileError);
    EXPECT_TRUE(ReadOnlyFile::Open(Path("ZuRa.Updater.journal")));  // the ordinary open still follows
  }
}

TEST_F(FileTrust, ATrustedFolderIsNewTrustedAndTakesNothingAlreadyThere) {
  ASSERT_EQ(CreateTrustedFolder(Path("staging")), TrustedFolderOutcome::Created);
  const EntryTrust staging = CheckEntryTrust(Path("staging"));
  EXPECT_TRUE(staging.IsTrusted()) << DescribeDistrust(staging);
  // What the updater then creates inside inherits the folder's rights.
  ASSERT_EQ(CreateTrustedFolder(Path("staging\\inner")), TrustedFolderOutcome::Created);
  // Made by the ordinary helper, without asking for special rights, so this covers what a plain
  // file gets inside such a folder.
  MakeFile(Path("staging\\inner\\file.dll"));
  EXPECT_TRUE(CheckEntryTrust(Path("staging\\inner")).IsTrusted());
  EXPECT_TRUE(CheckEntryTrust(Path("staging\\inner\\file.dll")).IsTrusted());

  MakeFile(Path("planted"), 0, "a file under the folder's name");
  // Even a folder that CreateTrustedFolder made itself is not taken over a second time. Created
  // thus always means that this very call made the folder, and a caller must treat AlreadyExists
  // as not its own.
  EXPECT_EQ(CreateTrustedFolder(Path("staging")), TrustedFolderOutcome::AlreadyExists);
  EXPECT_EQ(CreateTrustedFolder(Path("planted")), TrustedFolderOutcome::AlreadyExists);
  // The refusal must leave the file under that name as it was, neither replaced nor emptied.
  EXPECT_EQ(test::ReadFile(test::PathOf(Path("planted"))), "a file under the folder's name");
  // Folders above are not created along the way; a missing parent is Failed, distinct from
  // AlreadyExists.
  EXPECT_EQ(CreateTrustedFolder(Path("no such folder\\staging")), TrustedFolderOutcome::Failed);
  if constexpr (!test::kWindowsBuild) {
    // The link leads to a folder that passed the check above, and still its name counts as
    // occupied.
    test::fs::create_directory_symlink(test::PathOf(Path("staging")), test::PathOf(Path("linked")));
    EXPECT_EQ(CreateTrustedFolder(Path("linked")), TrustedFolderOutcome::AlreadyExists);
  }
}

TEST(DescribeDistrust, NamesWhatIsWrongToFollowTheEntrysName) {
  struct Case {
    TrustVerdict verdict;
    const char* detail;
    const char* text;
  };
  // The detail enters the text for the last three verdicts only: ForeignOwner with "DESKTOP\\bob"
  // gives "is owned by DESKTOP\\bob", while Missing and Link are complete without one. A new
  // verdict needs a row here.
  const Case cases[] = {
      {TrustVerdict::Trusted, "", ""},
      {TrustVerdict::Missing, "", "does not exist"},
      {TrustVerdict::Link, "", "is a link"},
      {TrustVerdict::ForeignOwner, "DESKTOP\\bob", "is owned by DESKTOP\\bob"},
      {TrustVerdict::OthersMayWrite, "BUILTIN\\Users", "may be changed by BUILTIN\\Users"},
      {TrustVerdict::Unreadable, "Access is denied", "cannot be checked: Access is denied"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeDistrust(EntryTrust{c.verdict, c.detail}), c.text);
}

}  // namespace
}  // namespace zura::platform
