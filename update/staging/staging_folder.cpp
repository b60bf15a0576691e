#include "update/staging/staging_folder.h"

#include "platform/file_trust.h"
#include "platform/fs.h"
#include "update/transaction/journal_text.h"
#include "update/transaction/update_journal.h"

namespace zura {

std::string StagingFolderOf(const std::string& programFolder) {
  return programFolder + kStagingFolderName + "\\";
}

std::string PackageFileOf(const std::string& programFolder) { return programFolder + kPackageFileName; }

bool CreateStagingFolder(const std::string& programFolder) {
  // Nobody less privileged may put anything into what the elevated updater will move into place.
  return RemoveStagingFolder(programFolder) && platform::CreateTrustedFolder(programFolder + kStagingFolderName) ==
                                                  platform::TrustedFolderOutcome::Created;
}

}  // namespace zura
