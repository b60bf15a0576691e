#pragma once
// An update begun on a test folder as the pass begins it: the journal written with the folder's
// entries, an empty backup folder beside them.

#include <string>

#include "tests/support/test_support.h"
#include "update/transaction/folder_names.h"
#include "update/transaction/update_transaction.h"

namespace zura::test {

inline constexpr const char* kTestBackupName = "Backup.[v.1,25].01.01.26 10.00.00";

// The journal of an update to 1,25 begun in the folder as it is now, not yet written.
inline UpdateJournal TestJournal(const std::string& programFolder, bool programStopped = false) {
  UpdateJournal journal;
  journal.backupName = kTestBackupName;
  journal.version = "1,25";
  journal.programStopped = programStopped;
  journal.presentNames = NamesInFolder(programFolder).value();
  journal.presentNames.insert(journal.backupName);
  return journal;
}

inline UpdateTransaction BeginTestUpdate(const std::string& programFolder) {
  UpdateJournal journal = TestJournal(programFolder);
  fs::create_directories(FromCorePath(programFolder + journal.backupName));
  if (!WriteJournal(programFolder, journal)) throw std::runtime_error("the journal could not be written");
  return UpdateTransaction(programFolder, std::move(journal));
}

}  // namespace zura::test
