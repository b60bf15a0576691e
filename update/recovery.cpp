#include "update/recovery.h"

#include "platform/file.h"
#include "platform/fs.h"
#include "update/rollback.h"
#include "update/update_journal.h"

namespace zura {

std::optional<platform::LockFile> TakeUpdaterLock(const std::string& programFolder) {
  return platform::LockFile::TryTake(programFolder + kLockName);
}

namespace {

// A record or links.txt cut off while it was written leaves its temporary file beside it.
void RemoveWriterLeftovers(const std::string& programFolder) {
  for (const std::string& name : NamesInFolder(programFolder)) {
    if (platform::IsLeftoverOfReplacingWriter(name)) platform::RemoveFileForced(programFolder + name);
  }
}

}  // namespace

RecoveryOutcome RecoverInterruptedUpdate(const std::string& programFolder) {
  RecoveryOutcome outcome;
  const JournalReading reading = ReadJournal(programFolder);
  switch (reading.state) {
    case JournalState::None:
      RemoveWriterLeftovers(programFolder);
      return outcome;
    case JournalState::Incomplete:
      // Cut off while it was written, so nothing had moved yet.
      outcome.interrupted = true;
      outcome.restored = RemoveJournal(programFolder);
      return outcome;
    case JournalState::Complete:
      outcome.interrupted = true;
      outcome.restored = RollBackUpdate(programFolder, reading.journal);
      outcome.startProgram = outcome.restored && reading.journal.programStopped;
      return outcome;
  }
  return outcome;
}

}  // namespace zura
