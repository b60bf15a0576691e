#include "update/transaction/rollback.h"

#include "platform/file.h"
#include "platform/file_trust.h"
#include "platform/fs.h"
#include "update/transaction/folder_names.h"
#include "update/transaction/install_names.h"
#include "util/file_utils.h"

namespace zura {

namespace {

bool IsFolder(std::uint32_t attributes) { return (attributes & platform::kAttributeDirectory) != 0; }
bool IsLink(std::uint32_t attributes) { return (attributes & platform::kAttributeReparsePoint) != 0; }

class Rollback {
 public:
  Rollback(const std::string& programFolder, const UpdateJournal& journal, const std::function<void()>& breathe)
      : programFolder_(programFolder),
        backupFolder_(programFolder + journal.backupName),
        journal_(journal),
        breathe_(breathe) {}

  bool Run() {
    const std::optional<std::uint32_t> backup = platform::ReadAttributes(backupFolder_);
    // A link in the backup's place would bring in, and empty, a folder outside the program folder;
    // a backup folder that someone less privileged could have filled is not taken from either.
    if (backup && (!platform::IsFolderItself(*backup) || !platform::CheckEntryTrust(backupFolder_).IsTrusted())) {
      return false;
    }
    const std::optional<platform::FileNameSet> present = NamesInFolder(programFolder_);
    if (!present) return false;
    std::optional<platform::FileNameSet> backedUp = platform::FileNameSet{};
    if (backup) backedUp = NamesInFolder(backupFolder_);
    if (!backedUp) return false;

    bool whole = true;
    for (const std::string& name : *present) {
      if (IsTransactionFileName(name) || platform::SameFileName(name, journal_.backupName)) continue;
      Breathe();
      const std::string path = programFolder_ + name;
      if (backedUp->contains(name)) {
        // The update's own copy gives way to the old one; anything else is merged with it.
        whole = (Brought(name) ? RemoveUpdateEntry(programFolder_, path) : Merge(Inside(backupFolder_, name), path)) &&
                whole;
      } else if (IsTheUpdates(name)) {
        whole = RemoveUpdateEntry(programFolder_, path) && whole;
      }
    }
    for (const std::string& name : *backedUp) {
      Breathe();
      const std::string path = programFolder_ + name;
      // Only what the update began with comes back; anything else in the backup was put there by
      // someone else, and stays where it is.
      if (!journal_.presentNames.contains(name)) {
        ++keptAside_;
        continue;
      }
      if (!platform::ReadAttributes(path))
        whole = platform::MoveWithoutReplacing(Inside(backupFolder_, name), path) && whole;
    }
    if (!whole) return false;
    // A backup that still holds what was kept aside stays, as any backup does; an empty one goes.
    if (backup && keptAside_ == 0 && !RemoveIfEmpty(backupFolder_)) return false;
    return RemoveJournal(programFolder_);
  }

 private:
  static std::string Inside(const std::string& folder, const std::string& name) { return folder + "\\" + name; }

  void Breathe() const {
    if (breathe_) breathe_();
  }

  bool Brought(const std::string& name) const { return journal_.addingNames.contains(name); }

  // What the update added and the folder did not hold when it began. A kept entry the update was
  // about to replace is still the old one as long as the backup holds no copy of it.
  bool IsTheUpdates(const std::string& name) const {
    return !journal_.presentNames.contains(name) && (Brought(name) || IsUpdateTemporaryName(name));
  }

  // Moves the backup's side of a name that is in both places back into the program folder's side,
  // entry by entry. A file on both sides is not the update's (it brought nothing of that name), so
  // the program folder's stays and the backup's is kept aside in the backup: whoever put a file
  // into the backup while the program closed does not get it over the installed one. A name that
  // is a folder on one side and not on the other is not guessed at.
  bool Merge(const std::string& from, const std::string& to) {
    const std::optional<std::uint32_t> fromAttributes = platform::ReadAttributes(from);
    const std::optional<std::uint32_t> toAttributes = platform::ReadAttributes(to);
    if (!fromAttributes || !toAttributes) return false;
    const bool fromFolder = platform::IsFolderItself(*fromAttributes);
    const bool toFolder = platform::IsFolderItself(*toAttributes);
    if (!fromFolder && !toFolder) {
      // A copy the shell made and had not yet deleted where it came from is no loss.
      if (SameContent(from, to)) return platform::RemoveFileForced(from);
      ++keptAside_;
      return true;
    }
    if (!fromFolder || !toFolder) return false;

    const std::optional<platform::FileNameSet> names = NamesInFolder(from);
    if (!names) return false;
    bool whole = true;
    for (const std::string& name : *names) {
      Breathe();
      const std::string source = Inside(from, name);
      const std::string target = Inside(to, name);
      whole =
          (platform::ReadAttributes(target) ? Merge(source, target) : platform::MoveWithoutReplacing(source, target)) &&
          whole;
    }
    return whole && (keptAside_ > 0 || RemoveIfEmpty(from));
  }

  static bool SameContent(const std::string& a, const std::string& b) {
    try {
      const std::optional<platform::ReadOnlyFile> first = platform::ReadOnlyFile::OpenNotFollowingLinks(a);
      const std::optional<platform::ReadOnlyFile> second = platform::ReadOnlyFile::OpenNotFollowingLinks(b);
      if (!first || !second || first->Size() != second->Size()) return false;
      constexpr size_t kBlock = 1 << 20;
      std::string one(kBlock, '\0');
      std::string other(kBlock, '\0');
      for (std::uint64_t at = 0; at < first->Size();) {
        const size_t got = first->ReadAt(at, one.data(), kBlock);
        if (got == 0 || second->ReadAt(at, other.data(), got) != got ||
            std::string_view(one).substr(0, got) != std::string_view(other).substr(0, got)) {
          return false;
        }
        at += got;
      }
      return true;
    } catch (const platform::FileError&) {
      return false;
    }
  }

  static bool RemoveIfEmpty(const std::string& folder) {
    const std::optional<platform::FileNameSet> left = NamesInFolder(folder);
    return left && left->empty() && platform::RemoveEmptyFolder(folder);
  }

  const std::string& programFolder_;
  const std::string backupFolder_;
  const UpdateJournal& journal_;
  const std::function<void()>& breathe_;
  // Entries of the backup that were deliberately left there.
  int keptAside_ = 0;
};

}  // namespace

bool RemoveUpdateEntry(const std::string& programFolder, const std::string& path) {
  const std::optional<std::uint32_t> attributes = platform::ReadAttributes(path);
  if (attributes && IsFolder(*attributes)) {
    if (IsLink(*attributes)) return platform::RemoveEmptyFolder(path);
    ShellDeleteFolder(path);
    return !platform::ReadAttributes(path);
  }
  // A dangling link has no attributes, and goes as a file.
  if (platform::RemoveFileForced(path) || !attributes) return !platform::ReadAttributes(path);
  return platform::MoveWithoutReplacing(path, programFolder + DiscardedFileName());
}

bool RollBackUpdate(const std::string& programFolder, const UpdateJournal& journal,
                    const std::function<void()>& breathe) {
  return Rollback(programFolder, journal, breathe).Run();
}

}  // namespace zura
