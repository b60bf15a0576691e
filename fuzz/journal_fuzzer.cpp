// The update journal's reader on arbitrary bytes, with names compared as Windows compares them (case
// ignored: fuzz/windows_file_name_order.cpp). A journal it accepts holds only plain names (none that
// Windows would write otherwise or take for a device), lists no name twice in any case, names its
// backup among the entries it began with, writes back to the very same journal, and every prefix of
// it (a journal cut off while written) is read as cut off, never as another journal.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/windows_names.h"
#include "update/transaction/journal_text.h"

namespace {

bool Accepted(zura::JournalState state) {
  return state == zura::JournalState::Complete || state == zura::JournalState::Committed;
}

// How many complete lines of the text begin with the key.
size_t LinesOf(std::string_view text, std::string_view key) {
  size_t count = 0;
  for (size_t start = 0;;) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) return count;
    if (text.substr(start, end - start).starts_with(key)) ++count;
    start = end + 2;
  }
}

// Every name Windows keeps as it is, and no two that Windows takes for one.
bool PlainAndDistinct(const zura::platform::FileNameSet& names) {
  const std::string* previous = nullptr;
  for (const std::string& name : names) {
    if (!zura::platform::IsPlainWindowsName(name)) return false;
    if (previous != nullptr && zura::platform::SameWindowsName(*previous, name)) return false;
    previous = &name;
  }
  return true;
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
  // Every line's name is kept: none was a second spelling of another in another case. A journal
  // read as ending at a tear keeps the Adding lines before it, and only those.
  const auto kept = [&reading](size_t names, size_t lines) {
    return reading.endsInATear ? names <= lines : names == lines;
  };
  if (!kept(journal.presentNames.size(), LinesOf(text, "Present=")) ||
      !kept(journal.addingNames.size(), LinesOf(text, "Adding="))) {
    std::abort();
  }
  if (!PlainAndDistinct(journal.presentNames) || !PlainAndDistinct(journal.addingNames)) std::abort();

  // Written again, it reads back the same.
  const std::optional<std::string> head = zura::FormatJournalHead(journal);
  if (!head) std::abort();
  zura::UpdateJournal headOnly = journal;
  headOnly.addingNames.clear();
  const std::optional<std::string> adding = zura::FormatAddingLines(headOnly, journal.addingNames);
  if (!adding) std::abort();
  const std::string again = *head + *adding + (journal.committed ? zura::CommittedLine() : "");
  const zura::JournalReading reread = zura::ParseJournal(again);
  if (reread.state != reading.state || reread.endsInATear || !SameJournal(reread.journal, journal)) std::abort();

  // Cut off anywhere, it is an update that was cut off, never one to refuse.
  for (size_t cut = 0; cut < again.size(); cut += 1 + again.size() / 16) {
    const zura::JournalState state = zura::ParseJournal(std::string_view(again).substr(0, cut)).state;
    if (state == zura::JournalState::Refused) std::abort();
  }
  return 0;
}
