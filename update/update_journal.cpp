#include "update/update_journal.h"

#include <string_view>

#include "platform/file.h"
#include "platform/fs.h"

namespace zura {

namespace {

constexpr std::string_view kHeader = "ZuRa.Updater journal 1";
constexpr std::string_view kBackupKey = "Backup=";
constexpr std::string_view kVersionKey = "Version=";
constexpr std::string_view kStoppedKey = "Program stopped=";
constexpr std::string_view kPresentKey = "Present=";
// The last line: a journal without it was cut off while it was written.
constexpr std::string_view kEnd = "End";

bool FitsOnOneLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

void AppendLine(std::string& text, std::string_view key, std::string_view value) {
  text.append(key).append(value).append("\r\n");
}

}  // namespace

std::string JournalPath(const std::string& programFolder) { return programFolder + kJournalName; }

bool WriteJournal(const std::string& programFolder, const UpdateJournal& journal) {
  std::string text;
  AppendLine(text, kHeader, "");
  AppendLine(text, kBackupKey, journal.backupName);
  AppendLine(text, kVersionKey, journal.version);
  AppendLine(text, kStoppedKey, journal.programStopped ? "1" : "0");
  for (const std::string& name : journal.presentNames) {
    // A name the journal cannot hold would be lost on recovery.
    if (!FitsOnOneLine(name)) return false;
    AppendLine(text, kPresentKey, name);
  }
  AppendLine(text, kEnd, "");
  if (!FitsOnOneLine(journal.backupName) || !FitsOnOneLine(journal.version)) return false;

  const std::string path = JournalPath(programFolder);
  std::optional<platform::NewFile> file = platform::NewFile::Create(path);
  if (!file) return false;
  const bool written = file->Write(text.data(), text.size()) && file->Flush();
  if (file->Close() && written && platform::CommitToDisk(programFolder)) return true;
  platform::DeleteSingleFile(path);
  return false;
}

JournalReading ReadJournal(const std::string& programFolder) {
  JournalReading reading;
  std::optional<std::string> text;
  try {
    text = platform::ReadFileIfExists(JournalPath(programFolder));
  } catch (const platform::FileError&) {
    reading.state = JournalState::Complete;
    return reading;
  }
  if (!text) return reading;

  reading.state = JournalState::Incomplete;
  size_t start = 0;
  while (start < text->size()) {
    const size_t end = text->find("\r\n", start);
    if (end == std::string::npos) break;  // a last line without its break was cut off
    const std::string_view line = std::string_view(*text).substr(start, end - start);
    start = end + 2;
    if (line == kEnd) {
      reading.state = JournalState::Complete;
      break;
    }
    if (line.starts_with(kBackupKey)) reading.journal.backupName = line.substr(kBackupKey.size());
    if (line.starts_with(kVersionKey)) reading.journal.version = line.substr(kVersionKey.size());
    if (line.starts_with(kStoppedKey)) reading.journal.programStopped = line.substr(kStoppedKey.size()) == "1";
    if (line.starts_with(kPresentKey)) reading.journal.presentNames.emplace(line.substr(kPresentKey.size()));
  }
  return reading;
}

bool RemoveJournal(const std::string& programFolder) {
  const std::string path = JournalPath(programFolder);
  return platform::DeleteSingleFile(path) || !platform::ReadAttributes(path);
}

}  // namespace zura
