#pragma once
// One update under its journal, as its steps see it: they tell it what they are about to add
// before they add it, let it keep the old copy of a file before they replace it, and end it with a
// commit or a rollback.

#include <functional>
#include <string>
#include <string_view>

#include "update/transaction/update_journal.h"

namespace zura {

class UpdateTransaction {
 public:
  // journal: written, with the program folder's entries when the update began.
  UpdateTransaction(std::string programFolder, UpdateJournal journal)
      : programFolder_(std::move(programFolder)), journal_(std::move(journal)) {}

  const std::string& ProgramFolder() const { return programFolder_; }
  const UpdateJournal& Journal() const { return journal_; }
  // With one trailing backslash.
  std::string BackupFolder() const { return BackupFolderOf(programFolder_, journal_); }

  // Tells the journal, durably, that the update is about to add these names to the program folder.
  // False when it could not: they must not be added.
  bool WillAdd(const platform::FileNameSet& names) { return JournalAdding(programFolder_, journal_, names); }
  bool WillAdd(std::string_view name) { return JournalAdding(programFolder_, journal_, name); }

  // Before target, which exists, is replaced: a file the update began with keeps its old copy in
  // the backup (KeepReplacedFileInBackup). False when target must not be replaced.
  bool BeforeReplacing(const std::string& target) const;

  // Waits until every new file is on the disk, then marks the update committed. After Written,
  // nothing undoes it; after NotWritten, it is still to be rolled back; after Undecided, it is left
  // to the next start's recovery.
  CommitMark Commit();
  // After the commit: the journal goes (a later start removes it if it cannot go now), and so do a
  // download kept for a later run and what is left of the staging.
  void Finish();

  // Puts the old installation back; false when something could not be (the journal then stays).
  bool RollBack(const std::function<void()>& breathe = {});

 private:
  std::string programFolder_;
  UpdateJournal journal_;
};

}  // namespace zura
