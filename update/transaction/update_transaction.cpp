#include "update/transaction/update_transaction.h"

#include "platform/file.h"
#include "update/transaction/backup.h"
#include "update/transaction/rollback.h"

namespace zura {

bool UpdateTransaction::BeforeReplacing(const std::string& target) const {
  return KeepReplacedFileInBackup(programFolder_, journal_, target);
}

CommitMark UpdateTransaction::Commit() {
  if (!platform::CommitToDisk(programFolder_)) return CommitMark::NotWritten;
  return MarkJournalCommitted(programFolder_, journal_);
}

void UpdateTransaction::Finish() {
  RemoveJournal(programFolder_);
  RemoveKeptDownload(programFolder_);
  RemoveStagingLeftovers(programFolder_);
}

bool UpdateTransaction::RollBack(const std::function<void()>& breathe) {
  return RollBackUpdate(programFolder_, journal_, breathe);
}

}  // namespace zura
