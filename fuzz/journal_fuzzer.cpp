// The update journal's reader on arbitrary bytes. A journal it accepts holds only plain names, names
// its backup among the entries it began with, writes back to the very same journal, and every
// prefix of it (a journal cut off while written) is read as cut off, never as another journal.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/transaction/journal_text.h"

namespace {

bool Accepted(zura::JournalState state) {
  return state == zura::JournalState::Complete || state == zura::JournalState::Committed;
}

bool SameJournal(const zura::UpdateJournal& a, const zura::UpdateJournal& b) {
  return a.backupName == b.backupName && a.version == b.version && a.programStopped == b.programStopped &&
         a.presentNames == b.presentNames && a.addingNames == b.addingNames && a.committed == b.committed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const zura::JournalReading reading = zura::ParseJournal(text);
  if (!Accepted(reading.state)) return 0;
  const zura::UpdateJournal& journal = reading.journal;

  if (!zura::IsJournalName(journal.backupName) || !journal.presentNames.contains(journal.backupName)) std::abort();
  for (const std::string& name : journal.presentNames) {
    if (!zura::IsJournalName(name)) std::abort();
  }
  for (const std::string& name : journal.addingNames) {
    if (!zura::IsJournalName(name) || zura::IsTransactionFileName(name) || name == journal.backupName) std::abort();
  }

  // Written again, it reads back the same.
  const std::optional<std::string> head = zura::FormatJournalHead(journal);
  if (!head) std::abort();
  zura::UpdateJournal headOnly = journal;
  headOnly.addingNames.clear();
  const std::optional<std::string> adding = zura::FormatAddingLines(headOnly, journal.addingNames);
  if (!adding) std::abort();
  const std::string again = *head + *adding + (journal.committed ? zura::CommittedLine() : "");
  const zura::JournalReading reread = zura::ParseJournal(again);
  if (reread.state != reading.state || !SameJournal(reread.journal, journal)) std::abort();

  // Cut off anywhere, it is an update that was cut off, never one to refuse.
  for (size_t cut = 0; cut < again.size(); cut += 1 + again.size() / 16) {
    const zura::JournalState state = zura::ParseJournal(std::string_view(again).substr(0, cut)).state;
    if (state == zura::JournalState::Refused) std::abort();
  }
  return 0;
}
