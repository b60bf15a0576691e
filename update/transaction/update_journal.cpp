#include "update/transaction/update_journal.h"

#include "platform/file.h"
#include "platform/file_trust.h"
#include "platform/fs.h"
#include "update/transaction/rollback.h"

namespace zura {

namespace {

// No program folder holds anywhere near this much; a journal beyond it is not one of ours.
constexpr std::uint64_t kMaxJournalSize = 64 * 1024 * 1024;

}  // namespace

std::string JournalPath(const std::string& programFolder) { return programFolder + kJournalName; }

bool WriteJournal(const std::string& programFolder, const UpdateJournal& journal) {
  const std::optional<std::string> text = FormatJournalHead(journal);
  if (!text) return false;
  const std::string path = JournalPath(programFolder);
  std::optional<platform::NewFile> file = platform::NewFile::Create(path);
  if (!file) return false;
  const bool written = file->Write(text->data(), text->size()) && file->Flush();
  if (file->Close() && written && platform::CommitToDisk(programFolder)) return true;
  platform::DeleteSingleFile(path);
  return false;
}

bool JournalAdding(const std::string& programFolder, UpdateJournal& journal, const platform::FileNameSet& names) {
  const std::optional<std::string> text = FormatAddingLines(journal, names);
  if (!text) return false;
  if (text->empty()) return true;
  if (!platform::AppendDurably(JournalPath(programFolder), *text)) return false;
  journal.addingNames.insert(names.begin(), names.end());
  return true;
}

bool JournalAdding(const std::string& programFolder, UpdateJournal& journal, std::string_view name) {
  return JournalAdding(programFolder, journal, platform::FileNameSet{std::string(name)});
}

CommitMark MarkJournalCommitted(const std::string& programFolder, UpdateJournal& journal) {
  const std::string path = JournalPath(programFolder);
  std::optional<std::uint64_t> sizeBefore;
  try {
    if (const std::optional<platform::ReadOnlyFile> file = platform::ReadOnlyFile::Open(path)) sizeBefore = file->Size();
  } catch (const platform::FileError&) {
  }
  if (!sizeBefore) return CommitMark::NotWritten;
  if (platform::AppendDurably(path, CommittedLine())) {
    journal.committed = true;
    return CommitMark::Written;
  }
  // The write may have reached the disk even though its flush failed.
  return platform::TruncateDurably(path, *sizeBefore) ? CommitMark::NotWritten : CommitMark::Undecided;
}

JournalReading ReadJournal(const std::string& programFolder) {
  const std::string path = JournalPath(programFolder);
  std::optional<std::uint32_t> attributes = platform::ReadAttributes(path);
  if (!attributes) return {};
  // A folder or a link in its place is not a journal this updater wrote.
  if ((*attributes & (platform::kAttributeDirectory | platform::kAttributeReparsePoint)) != 0)
    return RefusedJournal("not a file");
  try {
    const std::optional<platform::ReadOnlyFile> file = platform::ReadOnlyFile::OpenNotFollowingLinks(path);
    if (!file) return {};
    // Whoever could write it could make the elevated updater move, delete and start what it names:
    // it counts only when nobody less privileged than the updater could have written it.
    const platform::EntryTrust trust = platform::CheckFileTrust(*file);
    if (!trust.IsTrusted()) {
      JournalReading reading = RefusedJournal("written by someone else: it " + platform::DescribeDistrust(trust));
      reading.foreign = true;
      return reading;
    }
    if (file->Size() > kMaxJournalSize) return RefusedJournal("too large");
    std::string text(static_cast<size_t>(file->Size()), '\0');
    size_t done = 0;
    while (done < text.size()) {
      const size_t got = file->ReadAt(done, text.data() + done, text.size() - done);
      if (got == 0) break;
      done += got;
    }
    text.resize(done);
    return ParseJournal(text);
  } catch (const platform::FileError&) {
    return {JournalState::Unreadable, {}, {}, false, false};
  }
}

bool RemoveJournal(const std::string& programFolder) {
  const std::string path = JournalPath(programFolder);
  return platform::DeleteSingleFile(path) || !platform::ReadAttributes(path);
}

void RemoveKeptDownload(const std::string& programFolder) {
  platform::RemoveFileForced(programFolder + kKeptDownloadName);
  platform::RemoveFileForced(programFolder + kKeptDownloadStateName);
}

namespace {

// Renames an entry to its name + kRejectedSuffix, or with ".1", ".2"... after it when that is taken.
// Where it now is; nothing when it stays where it is.
std::optional<std::string> RenameAside(const std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string target = path + kRejectedSuffix;
    // Appended piece by piece: GCC 12 takes "." + a temporary for an overlapping copy at -O3.
    if (attempt > 0) target.append(1, '.').append(std::to_string(attempt));
    if (platform::MoveWithoutReplacing(path, target)) return target;
    if (!platform::ReadAttributes(target)) return std::nullopt;  // taken is the only reason to try another
  }
  return std::nullopt;
}

// Removes one of the updater's own entries; one that someone less privileged made under that name
// is not the updater's to go through (a link inside could lead the removal elsewhere), so it is
// renamed out of the way whole, to kRejectedSuffix, and left for whoever looks into it.
bool RemoveOwnEntry(const std::string& programFolder, const std::string& name) {
  const std::string path = programFolder + name;
  const platform::EntryTrust trust = platform::CheckEntryTrust(path);
  if (trust.verdict == platform::TrustVerdict::Missing) return true;
  if (trust.IsTrusted()) return RemoveUpdateEntry(programFolder, path);
  return RenameAside(path).has_value();
}

}  // namespace

bool RemoveStagingFolder(const std::string& programFolder) { return RemoveOwnEntry(programFolder, kStagingFolderName); }

bool RemoveStagingLeftovers(const std::string& programFolder) {
  const bool folderGone = RemoveStagingFolder(programFolder);
  const bool packageGone = RemoveOwnEntry(programFolder, kPackageFileName);
  return folderGone && packageGone;
}

std::optional<std::string> SetJournalAside(const std::string& programFolder) {
  return RenameAside(JournalPath(programFolder));
}

}  // namespace zura
