#include "update/transaction/journal_text.h"

#include <vector>

#include "platform/windows_names.h"

namespace zura {

namespace {

constexpr std::string_view kHeader = "ZuRa.Updater journal 2";
constexpr std::string_view kBackupKey = "Backup=";
constexpr std::string_view kVersionKey = "Version=";
constexpr std::string_view kStoppedKey = "Program stopped=";
constexpr std::string_view kPresentKey = "Present=";
constexpr std::string_view kEnd = "End";
constexpr std::string_view kAddingKey = "Adding=";
constexpr std::string_view kCommitted = "Committed";
constexpr std::string_view kLineBreak = "\r\n";

constexpr std::string_view kBackupPrefix = "Backup.[v.";
// "dd.mm.yy hh.mm.ss": which places hold digits.
constexpr std::string_view kBackupStampShape = "00.00.00 00.00.00";
// The longest name NTFS keeps is 255 UTF-16 units, at most three UTF-8 bytes each.
constexpr size_t kMaxNameSize = 255 * 3;

// No separator, drive, stream or control character: text that stays within one name.
bool HasOnlyNameCharacters(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\' || c == '/' || c == ':') return false;
  }
  return true;
}

// The version is the storage's word as the version check read it; it only has to stay within the
// backup folder's name.
bool IsVersionText(std::string_view version) {
  return !version.empty() && version.size() <= kMaxNameSize && HasOnlyNameCharacters(version);
}

// The name BackupFolderPath gives for this version: the prefix, the version, "].", a time stamp.
bool IsBackupNameFor(std::string_view name, std::string_view version) {
  if (!name.starts_with(kBackupPrefix)) return false;
  name.remove_prefix(kBackupPrefix.size());
  if (!name.starts_with(version)) return false;
  name.remove_prefix(version.size());
  if (!name.starts_with("].")) return false;
  name.remove_prefix(2);
  if (name.size() != kBackupStampShape.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const bool digit = name[i] >= '0' && name[i] <= '9';
    if (kBackupStampShape[i] == '0' ? !digit : name[i] != kBackupStampShape[i]) return false;
  }
  return true;
}

void AppendLine(std::string& text, std::string_view key, std::string_view value = {}) {
  text.append(key).append(value).append(kLineBreak);
}

// The complete lines of the text; a last line without its break was cut off and is left out.
std::vector<std::string_view> CompleteLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    const size_t end = text.find(kLineBreak, start);
    if (end == std::string_view::npos) return lines;
    lines.push_back(text.substr(start, end - start));
    start = end + kLineBreak.size();
  }
}

// The value of a "Key=value" line, or nothing when the line is not of that key.
std::optional<std::string_view> ValueOf(std::string_view line, std::string_view key) {
  if (!line.starts_with(key)) return std::nullopt;
  return line.substr(key.size());
}

}  // namespace

bool IsTransactionFileName(std::string_view name) {
  return platform::SameFileName(name, kJournalName) || platform::SameFileName(name, kLockName) ||
         platform::SameFileName(name, kKeptDownloadName) || platform::SameFileName(name, kKeptDownloadStateName) ||
         platform::SameFileName(name, kStagingFolderName) || platform::SameFileName(name, kPackageFileName);
}

bool IsJournalName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameSize && name != "." && name != ".." && HasOnlyNameCharacters(name) &&
         platform::IsPlainWindowsName(name);
}

std::optional<std::string> FormatJournalHead(const UpdateJournal& journal) {
  if (!IsJournalName(journal.backupName) || !IsVersionText(journal.version)) return std::nullopt;
  std::string text;
  AppendLine(text, kHeader);
  AppendLine(text, kBackupKey, journal.backupName);
  AppendLine(text, kVersionKey, journal.version);
  AppendLine(text, kStoppedKey, journal.programStopped ? "1" : "0");
  for (const std::string& name : journal.presentNames) {
    // A name the journal cannot hold could not be put back on a recovery.
    if (!IsJournalName(name)) return std::nullopt;
    AppendLine(text, kPresentKey, name);
  }
  AppendLine(text, kEnd);
  return text;
}

std::optional<std::string> FormatAddingLines(const UpdateJournal& journal, const platform::FileNameSet& names) {
  std::string text;
  for (const std::string& name : names) {
    if (journal.addingNames.contains(name)) continue;
    // The update never adds its own files, the backup or a name it could not write down.
    if (!IsJournalName(name) || IsTransactionFileName(name) || platform::SameFileName(name, journal.backupName))
      return std::nullopt;
    AppendLine(text, kAddingKey, name);
  }
  return text;
}

std::string CommittedLine() {
  std::string text;
  AppendLine(text, kCommitted);
  return text;
}

JournalReading RefusedJournal(std::string problem) {
  JournalReading reading;
  reading.state = JournalState::Refused;
  reading.problem = std::move(problem);
  return reading;
}

JournalReading ParseJournal(std::string_view text) {
  const std::vector<std::string_view> lines = CompleteLines(text);
  if (lines.empty()) {
    // Cut off within its first line: nothing had moved yet. Anything else there is not ours.
    const std::string firstLine = std::string(kHeader) + std::string(kLineBreak);
    if (std::string_view(firstLine).starts_with(text)) return {JournalState::Incomplete, {}, {}, false, false};
    return RefusedJournal("no header line");
  }
  if (lines[0] != kHeader) return RefusedJournal("not a journal of this updater");

  JournalReading reading;
  UpdateJournal& journal = reading.journal;
  // Once the header and the backup's name have read, the journal is this updater's: what does not
  // read after them is damage, not someone else's file.
  const auto damaged = [&journal](std::string problem) {
    JournalReading found;
    found.state = JournalState::Damaged;
    found.journal.backupName = journal.backupName;
    found.problem = std::move(problem);
    return found;
  };
  size_t index = 1;
  // The fixed lines come in the order they are written, each checked as it is read: a journal that
  // ends among them was cut off, as long as what it holds is right.
  std::string_view fixed[3];
  const std::string_view keys[3] = {kBackupKey, kVersionKey, kStoppedKey};
  for (size_t field = 0; field < 3; ++field, ++index) {
    if (index >= lines.size()) return {JournalState::Incomplete, {}, {}, false, false};
    const std::optional<std::string_view> value = ValueOf(lines[index], keys[field]);
    if (field == 0) {
      if (!value) return RefusedJournal("the fixed lines are not in their order");
      if (!IsJournalName(*value) || !value->starts_with(kBackupPrefix)) return RefusedJournal("a backup that is not ours");
      journal.backupName = *value;
    }
    if (!value) return damaged("the fixed lines are not in their order");
    fixed[field] = *value;
    if (field == 1 && (!IsVersionText(*value) || !IsBackupNameFor(fixed[0], *value)))
      return damaged("a version that is not the backup's");
    if (field == 2 && *value != "0" && *value != "1") return damaged("a program line that is neither 0 nor 1");
  }
  journal.version = fixed[1];
  journal.programStopped = fixed[2] == "1";

  bool ended = false;
  for (; index < lines.size(); ++index) {
    const std::string_view line = lines[index];
    if (line == kEnd) {
      ended = true;
      break;
    }
    const std::optional<std::string_view> name = ValueOf(line, kPresentKey);
    if (!name) return damaged("a line that does not belong before End");
    if (!IsJournalName(*name)) return damaged("a name that is not a plain name");
    if (!journal.presentNames.emplace(*name).second) return damaged("a name listed twice");
  }
  if (!ended) return {JournalState::Incomplete, {}, {}, false, false};
  // The backup folder is among the entries it began with; without it the rollback would take the
  // program folder for the backup.
  if (!journal.presentNames.contains(journal.backupName)) return damaged("the backup is not listed");

  // Each append after End is flushed before the update goes on, so a line that does not read was
  // torn by the disk: the journal is read as ending there, and whoever acts on it checks that
  // nothing unaccounted for is in the folder.
  for (++index; index < lines.size() && !journal.committed; ++index) {
    const std::string_view line = lines[index];
    if (line == kCommitted) {
      journal.committed = true;
      continue;
    }
    const std::optional<std::string_view> name = ValueOf(line, kAddingKey);
    const bool reads = name && IsJournalName(*name) && !IsTransactionFileName(*name) &&
                       !platform::SameFileName(*name, journal.backupName) && !journal.addingNames.contains(std::string(*name));
    if (!reads) {
      reading.endsInATear = true;
      break;
    }
    journal.addingNames.emplace(*name);
  }
  // Nothing is appended after the mark; a line there is a tear after it.
  if (journal.committed && index < lines.size()) reading.endsInATear = true;
  reading.state = journal.committed ? JournalState::Committed : JournalState::Complete;
  return reading;
}

}  // namespace zura
