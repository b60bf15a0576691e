#pragma once
// The file system as the update steps use it: folder searches with the Win32 attribute-mask rules,
// shell moves and deletes of whole folders, and the single-entry steps of an update. Paths are
// core paths ("\" separators). Nothing here throws for a failed operation; the result says it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zura::platform {

// The Win32 file attribute bits, with their Win32 values: the update's rules compare whole
// attribute words against them (a folder whose word is exactly kAttributeDirectory is "plain").
inline constexpr std::uint32_t kAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kAttributeHidden = 0x2;
inline constexpr std::uint32_t kAttributeSystem = 0x4;
inline constexpr std::uint32_t kAttributeVolumeLabel = 0x8;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeArchive = 0x20;
inline constexpr std::uint32_t kAttributeDevice = 0x40;
inline constexpr std::uint32_t kAttributeNormal = 0x80;
inline constexpr std::uint32_t kAttributeTemporary = 0x100;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;
inline constexpr std::uint32_t kAttributeNotContentIndexed = 0x2000;

// A folder itself: not a link, junction or other reparse point, which may lead anywhere.
inline bool IsFolderItself(std::uint32_t attributes) {
  return (attributes & (kAttributeDirectory | kAttributeReparsePoint)) == kAttributeDirectory;
}

// One entry delivered by a folder search.
struct SearchEntry {
  std::string name;              // the long name, without any folder part
  std::uint32_t attributes = 0;  // the entry's whole attribute word
};

// The attribute-mask rule of a folder search: an entry is dropped when it carries the hidden,
// system or directory bit and that bit is not in the mask. Every other bit is ignored, so a mask of
// kAttributeDirectory drops hidden and system entries of every kind and delivers plain files.
constexpr bool SearchDelivers(std::uint32_t attributes, std::uint32_t attributeMask) {
  constexpr std::uint32_t kFilteredBits = kAttributeHidden | kAttributeSystem | kAttributeDirectory;
  return (attributes & kFilteredBits & ~attributeMask) == 0;
}

using SearchVisitor = std::function<void(const SearchEntry& entry)>;

// How a search ended. The listings of the update's steps pass over all three alike; what the
// updater reads back to undo an update must tell them apart, as an empty result is not the same
// as one it could not read.
enum class SearchOutcome {
  Complete,       // every entry was delivered (none, for a folder that exists but holds no match)
  FolderMissing,  // the folder does not exist
  Failed,         // the folder could not be read, or the search broke off in the middle
};

// Searches the folder of pattern (a folder path + "\" + a wildcard name, normally "*.*") and calls
// visit for each entry that SearchDelivers, in the order in which the file system returns them,
// "." and ".." included. The next entry is read only after visit has returned. A missing or
// unreadable folder delivers nothing, and an error in the middle ends the search; the outcome
// says which. The search is closed on every way out, also when visit throws.
SearchOutcome SearchFolder(const std::string& pattern, std::uint32_t attributeMask, const SearchVisitor& visit);

// The shell's folder move (FO_MOVE with FOF_FILESONLY only, so the shell may show its progress
// window and its questions). destination is either a path that does not exist yet, which the
// source takes as its new name, or an existing folder, into which the source moves under its own
// name. Trailing backslashes name the same folder and are dropped from both paths. False when the
// shell reports a failure, when the source does not exist, and when the source is still in place
// afterwards (an existing entry of the same name in the destination is not merged natively).
bool ShellMove(const std::string& source, const std::string& destination);

// The shell's delete (FO_DELETE with FOF_SILENT | FOF_NOCONFIRMATION): removes a file or a whole
// folder tree for good, hidden and read-only entries included, without a question or a progress
// window, never to a recycle bin. A trailing backslash names the same folder. False for a missing
// path and when the shell reports a failure.
bool ShellDelete(const std::string& path);

// An existing entry that is not a folder.
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);

// Renames a file, or a folder within one volume, to destination (MoveFileW): never replaces an
// existing entry; the destination's folder must exist. A file may also move to another volume.
bool MoveWithoutReplacing(const std::string& source, const std::string& destination);

// Windows refuses to delete or replace the file of a running program, though it lets it be renamed.
// The file operations below keep that rule on both systems: natively the running process's own
// executable file, wherever its name now is, can be renamed but neither deleted nor replaced, so
// that native tests meet the refusals the updater meets on Windows when it replaces itself.

// Deletes one file (DeleteFileW): false for a folder, a missing path and a read-only file.
bool DeleteSingleFile(const std::string& path);
// Clears the file's attributes (read-only included) and deletes it. Never deletes a folder; a
// link is deleted itself, not what it points to. False when nothing was deleted.
bool RemoveFileForced(const std::string& path);

// Renames a file, replacing a file of the new name in one step (MoveFileExW with
// MOVEFILE_REPLACE_EXISTING), a read-only one too. When it fails, the old file is left as it was.
bool RenameFileReplacing(const std::string& source, const std::string& destination);

// Copies a file with its content, attributes and last-write time to a destination where nothing
// exists yet (CopyFileW, failing if it exists). False when nothing was copied; a partial copy may
// be left at the destination when the copying itself fails.
bool CopyFileWithoutReplacing(const std::string& source, const std::string& destination);

// Creates the folder and every missing folder above it. True when the folder exists afterwards.
bool CreateFolderWithParents(const std::string& path);

// Removes a folder only when it is empty (RemoveDirectoryW), or a link to a folder itself, never
// what it points to. False when nothing was removed.
bool RemoveEmptyFolder(const std::string& path);

// The entry's attribute word; nothing when the path does not exist.
std::optional<std::uint32_t> ReadAttributes(const std::string& path);
// Sets the entry's attribute word (SetFileAttributesW). The system may keep fewer bits than asked:
// natively only the read-only, hidden, system and archive bits are kept, and Wine keeps no
// read-only or archive bit on a folder.
bool WriteAttributes(const std::string& path, std::uint32_t attributes);

// The last-write time of a file or folder; nothing when it cannot be read.
std::optional<std::chrono::system_clock::time_point> ReadLastWriteTime(const std::string& path);

// Sets the last-write time of a file or folder, leaving its other times as they are.
bool SetLastWriteTime(const std::string& path, std::chrono::system_clock::time_point time);

// The path without its trailing backslashes, so "C:\App\" names the folder "C:\App" itself; a root
// ("\", "C:\") keeps its backslash.
constexpr std::string_view WithoutTrailingBackslashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '\\' && !(path.size() == 3 && path[1] == ':')) path.remove_suffix(1);
  return path;
}

}  // namespace zura::platform
