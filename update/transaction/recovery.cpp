#include "update/transaction/recovery.h"

#include "platform/file.h"
#include "platform/fs.h"
#include "update/transaction/folder_names.h"
#include "update/transaction/install_names.h"
#include "update/transaction/rollback.h"
#include "update/transaction/update_journal.h"

namespace zura {

std::optional<platform::LockFile> TakeUpdaterLock(const std::string& programFolder) {
  return platform::LockFile::TryTake(programFolder + kLockName);
}

namespace {

// A record or links.txt cut off while it was written leaves its temporary file beside it, and a
// file of an update that could not be deleted while it ran was renamed out of the way. Neither is
// anyone's once no update is under way; one that still cannot go waits for a later start.
void RemoveLeftovers(const std::string& programFolder) {
  const std::optional<platform::FileNameSet> names = NamesInFolder(programFolder);
  if (!names) return;
  for (const std::string& name : *names) {
    if (platform::IsLeftoverOfReplacingWriter(name) || IsDiscardedFileName(name))
      platform::RemoveFileForced(programFolder + name);
  }
}

RecoveryOutcome Failed(std::string oldFilesFolder) {
  return {RecoveryResult::Failed, false, std::move(oldFilesFolder), {}};
}

bool IsFolderItself(const std::string& path) {
  const std::optional<std::uint32_t> attributes = platform::ReadAttributes(path);
  return attributes && platform::IsFolderItself(*attributes);
}

// Whether the journal names everything in the folder: what the update began with, what it said it
// would add, and the updater's own files. A journal that broke off may have lost names the update
// added after the tear; acting on it is safe only when the folder shows none.
bool AccountsForEverything(const std::string& programFolder, const UpdateJournal& journal) {
  const std::optional<platform::FileNameSet> names = NamesInFolder(programFolder);
  if (!names) return false;
  for (const std::string& name : *names) {
    if (!journal.presentNames.contains(name) && !journal.addingNames.contains(name) && !IsTransactionFileName(name) &&
        !IsUpdateTemporaryName(name)) {
      return false;
    }
  }
  return true;
}

}  // namespace

RecoveryOutcome RecoverInterruptedUpdate(const std::string& programFolder, const RecoveryServices& services) {
  const JournalReading reading = ReadJournal(programFolder);
  RecoveryOutcome outcome;
  switch (reading.state) {
    case JournalState::None:
      break;
    case JournalState::Unreadable:
      return Failed(programFolder);
    case JournalState::Damaged:
      // This updater's, with its backup folder there: the old installation may be in it, and the
      // rest of the journal does not say how to put it back. Nothing is done, and the user told.
      if (IsFolderItself(programFolder + reading.journal.backupName))
        return Failed(programFolder + reading.journal.backupName);
      // No backup folder was ever made: nothing had moved.
      [[fallthrough]];
    case JournalState::Refused:
      // Not acted on: the installation record still names the old version, so the update runs
      // again and backs up whatever is there.
      if (const std::optional<std::string> setAside = SetJournalAside(programFolder)) {
        outcome.result = RecoveryResult::JournalRefused;
        if (reading.foreign) outcome.foreignJournal = *setAside;
        break;
      }
      return Failed(programFolder);
    case JournalState::Incomplete:
      // Cut off while its first part was written, so nothing had moved yet.
      if (!RemoveJournal(programFolder)) return Failed(programFolder);
      outcome.result = RecoveryResult::Restored;
      break;
    case JournalState::Committed:
      // The update is whole; a journal that cannot go now is only removed by a later start.
      RemoveJournal(programFolder);
      RemoveKeptDownload(programFolder);
      outcome.result = RecoveryResult::Finished;
      outcome.startProgram = reading.journal.programStopped;
      break;
    case JournalState::Complete: {
      const std::string backupFolder = programFolder + reading.journal.backupName;
      if (reading.endsInATear && !AccountsForEverything(programFolder, reading.journal)) return Failed(backupFolder);
      bool stoppedNow = false;
      if (services.programRuns && services.programRuns()) {
        // The program started from a half-restored folder (by the user, or by the update before it
        // was cut off) holds its files; it is closed as the update closes it.
        if (!services.stopProgram || !services.stopProgram()) return Failed(backupFolder);
        stoppedNow = true;
      }
      if (services.rollingBack) services.rollingBack();
      if (!RollBackUpdate(programFolder, reading.journal, services.breathe)) {
        outcome = Failed(backupFolder);
        outcome.startProgram = false;
        return outcome;
      }
      outcome.result = RecoveryResult::Restored;
      outcome.startProgram = reading.journal.programStopped || stoppedNow;
      break;
    }
  }
  RemoveLeftovers(programFolder);
  // What a run staged but did not swap in is worthless now: the next update stages anew.
  RemoveStagingLeftovers(programFolder);
  return outcome;
}

std::string ForeignJournalMessage(const std::string& setAsidePath) {
  return "An update journal that this updater did not write was found and set aside:\r\n" + setAsidePath +
         "\r\nNothing it names was changed.";
}

std::string RecoveryFailedMessage(const std::string& oldFilesFolder) {
  return "The last update could not be undone.\r\nThe old files are in:\r\n" +
         std::string(platform::WithoutTrailingBackslashes(oldFilesFolder)) +
         "\r\nThe updater will try again the next time it starts.";
}

}  // namespace zura
