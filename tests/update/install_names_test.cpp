/*
 * Checks the naming rules an update relies on: building a backup folder's path and recognising its
 * name again, cutting extensions off package and updater names, and deciding which names stay in
 * place or belong to the journal. The tests pass literal names and compare the results; they share
 * no state, so their order does not matter. The last test alone depends on the platform: one
 * constant, kCaseIgnored, turns its expectations round.
 */
#include "update/transaction/install_names.h"

#include <gtest/gtest.h>

#include "platform/file_name_order.h"
#include "update/transaction/backup.h"
#include "update/transaction/journal_text.h"

namespace zura {
namespace {

TEST(BackupFolderPath, NamesTheVersionAndTheMomentWithTwoDigitFields) {
  EXPECT_EQ(BackupFolderPath("C:\\App\\", "1,25", {2026, 12, 13, 14, 22, 15}),
            "C:\\App\\Backup.[v.1,25].13.12.26 14.22.15\\");
  // The moment is given year first but written day first, and fields below ten get a leading zero:
  // {2031, 1, 2} becomes 02.01.31.
  EXPECT_EQ(BackupFolderPath("C:\\App\\", "2", {2031, 1, 2, 3, 4, 5}), "C:\\App\\Backup.[v.2].02.01.31 03.04.05\\");
}

TEST(IsBackupFolderName, MatchesTheExactPrefixOnly) {
  EXPECT_TRUE(IsBackupFolderName("Backup.[v.1,25].13.12.26 14.22.15"));
  // The prefix alone is enough; what follows it is not examined.
  EXPECT_TRUE(IsBackupFolderName("Backup.[v."));
  EXPECT_FALSE(IsBackupFolderName("backup.[v.1,25].13.12.26 14.22.15"));
  EXPECT_FALSE(IsBackupFolderName("Backup.[v"));
  EXPECT_FALSE(IsBackupFolderName("C:\\App\\Backup.[v.1"));
}

TEST(PackageBaseName, DropsTheLastExtensionOnly) {
  EXPECT_EQ(PackageBaseName("ZuRa program 1.25.zip"), "ZuRa program 1.25");
  EXPECT_EQ(PackageBaseName("LICENSE"), "LICENSE");
  EXPECT_EQ(PackageBaseName("archive.tar.gz"), "archive.tar");
  EXPECT_EQ(PackageBaseName(".zip"), "");
}

TEST(InstallationRecordPath, ReplacesTheExtensionOfTheActualName) {
  EXPECT_EQ(InstallationRecordPath("C:\\App\\ZuRa.Updater.exe"), "C:\\App\\ZuRa.Updater.inf");
  EXPECT_EQ(InstallationRecordPath("C:\\App\\Renamed Updater.EXE"), "C:\\App\\Renamed Updater.inf");
  // The dot in "My.App" belongs to a folder and must not be taken for the start of an extension.
  EXPECT_EQ(InstallationRecordPath("C:\\My.App\\updater"), "C:\\My.App\\updater.inf");
  EXPECT_EQ(InstallationRecordPath("\\opt\\app\\ZuRa.Updater"), "\\opt\\app\\ZuRa.inf");
}

// The names the update keeps in place and those of its journal are compared as the file system
// compares them: NTFS finds "UNINS000.DAT" under "unins000.dat", letters beyond ASCII included;
// a Linux file system compares bytes.
TEST(NamesAsTheFileSystemComparesThem, DecideWhatIsKeptAndWhatIsTheUpdaters) {
#ifdef _WIN32
  constexpr bool kCaseIgnored = true;
#else
  constexpr bool kCaseIgnored = false;
#endif
  EXPECT_EQ(platform::SameFileName("UNINS000.DAT", "unins000.dat"), kCaseIgnored);
  // Each literal is split after its escape, or the following "be" would be read as more hex
  // digits.
  EXPECT_EQ(platform::SameFileName("\xc3\x9c" "ber.txt", "\xc3\xbc" "BER.TXT"), kCaseIgnored);  // Über, üBER
  EXPECT_FALSE(platform::SameFileName("unins000.dat", "unins000.da"));
  EXPECT_TRUE(IsKeptInPlace("ZuRa.Updater.exe"));
  EXPECT_EQ(IsKeptInPlace("zura.updater.EXE"), kCaseIgnored);
  EXPECT_EQ(IsKeptInPlace("Unins000.Exe"), kCaseIgnored);
  EXPECT_EQ(IsTransactionFileName("ZURA.UPDATER.JOURNAL"), kCaseIgnored);
  EXPECT_FALSE(IsKeptInPlace("ZuRa.Updater (2).exe"));
  platform::FileNameSet present = {"Plugins", "readme.txt"};
  EXPECT_EQ(present.contains("plugins"), kCaseIgnored);
  EXPECT_EQ(present.insert("README.TXT").second, !kCaseIgnored);
}

}  // namespace
}  // namespace zura
