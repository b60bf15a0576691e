#include "update/install_names.h"

#include <gtest/gtest.h>

namespace zura {
namespace {

TEST(BackupFolderPath, NamesTheVersionAndTheMomentWithTwoDigitFields) {
  EXPECT_EQ(BackupFolderPath("C:\\App\\", "1,25", {2026, 12, 13, 14, 22, 15}),
            "C:\\App\\Backup.[v.1,25].13.12.26 14.22.15\\");
  EXPECT_EQ(BackupFolderPath("C:\\App\\", "2", {2031, 1, 2, 3, 4, 5}), "C:\\App\\Backup.[v.2].02.01.31 03.04.05\\");
}

TEST(IsBackupFolderName, MatchesTheExactPrefixOnly) {
  EXPECT_TRUE(IsBackupFolderName("Backup.[v.1,25].13.12.26 14.22.15"));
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
  EXPECT_EQ(InstallationRecordPath("C:\\My.App\\updater"), "C:\\My.App\\updater.inf");
  EXPECT_EQ(InstallationRecordPath("\\opt\\app\\ZuRa.Updater"), "\\opt\\app\\ZuRa.inf");
}

}  // namespace
}  // namespace zura
