#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstring>
#include <cwchar>

#include "platform/fs.h"
#include "platform/win32/long_path.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace zura::platform {

using win32::LongPath;
using win32::Narrow;
using win32::ScopedFileHandle;
using win32::ScopedFindHandle;
using win32::ShellCanTake;
using win32::Widen;

namespace {

// The shell takes lists of paths, each ended by a NUL and the list by one more: the text plus one
// NUL here, and c_str() adds the second.
std::wstring OnePathList(const std::wstring& path) {
  std::wstring list = path;
  list.push_back(L'\0');
  return list;
}

int RunShellOperation(UINT function, const std::wstring& from, const std::wstring* to, FILEOP_FLAGS flags) {
  const std::wstring fromList = OnePathList(from);
  const std::wstring toList = to ? OnePathList(*to) : std::wstring();
  SHFILEOPSTRUCTW operation;
  std::memset(&operation, 0, sizeof(operation));
  operation.hwnd = nullptr;
  operation.wFunc = function;
  operation.pFrom = fromList.c_str();
  operation.pTo = to ? toList.c_str() : nullptr;
  operation.fFlags = flags;
  return ::SHFileOperationW(&operation);
}

DWORD AttributesOf(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()); }

bool Exists(const std::wstring& path) { return AttributesOf(path) != INVALID_FILE_ATTRIBUTES; }

bool IsFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Visits every entry of the folder ("." and ".." left out) with its full path and attributes, until
// the visitor answers true; whether one did.
template <typename Visitor>
bool AnyChild(const std::string& path, const Visitor& visit) {
  const std::string folder(WithoutTrailingBackslashes(path));
  WIN32_FIND_DATAW data;
  ScopedFindHandle search(::FindFirstFileW(LongPath(folder + "\\*").c_str(), &data));
  if (!search) return false;
  do {
    const std::wstring_view name(data.cFileName, ::wcsnlen(data.cFileName, MAX_PATH));
    if (name == L"." || name == L"..") continue;
    std::string child = folder;
    child.push_back('\\');
    child.append(Narrow(name));
    if (visit(child, data.dwFileAttributes)) return true;
  } while (::FindNextFileW(search.Get(), &data));
  return false;
}

// What the shell's delete does, for paths it cannot take: read-only entries too, and a link to a
// folder is removed itself, never followed.
bool DeleteTree(const std::string& path) {
  const std::wstring longPath = LongPath(path);
  const DWORD attributes = AttributesOf(longPath);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  ::SetFileAttributesW(longPath.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!IsFolder(attributes)) return ::DeleteFileW(longPath.c_str()) != FALSE;
  if (!IsLink(attributes)) {
    AnyChild(path, [](const std::string& child, DWORD) {
      DeleteTree(child);
      return false;
    });
  }
  return ::RemoveDirectoryW(longPath.c_str()) != FALSE;
}

// Whether any entry below the folder has a path the shell cannot take. Wine's shell, handed such a
// tree to delete, deletes the current folder's contents instead; Windows' stops half-way. Links
// are not followed.
bool ReachesBeyondTheShell(const std::string& path) {
  const DWORD attributes = AttributesOf(LongPath(path));
  if (attributes == INVALID_FILE_ATTRIBUTES || !IsFolder(attributes) || IsLink(attributes)) return false;
  return AnyChild(path, [](const std::string& child, DWORD childAttributes) {
    return !ShellCanTake(Widen(child)) ||
           (IsFolder(childAttributes) && !IsLink(childAttributes) && ReachesBeyondTheShell(child));
  });
}

// The shell's move for paths it cannot take: a rename, so only within one volume; into the
// destination folder when it exists, as the shell does.
bool MoveBeyondTheShell(const std::string& source, const std::string& destination) {
  std::string target = destination;
  if (IsFolder(AttributesOf(LongPath(destination)))) {
    const size_t separator = source.find_last_of('\\');
    target.push_back('\\');
    target.append(source, separator == std::string::npos ? 0 : separator + 1);
  }
  return ::MoveFileExW(LongPath(source).c_str(), LongPath(target).c_str(), 0) != FALSE;
}

using FileTimeTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
// 1970-01-01 counted in FILETIME ticks from 1601-01-01.
constexpr std::int64_t kUnixEpochInFileTimeTicks = 116'444'736'000'000'000;

}  // namespace

SearchOutcome SearchFolder(const std::string& pattern, std::uint32_t attributeMask, const SearchVisitor& visit) {
  // FindFirstFileW ignores the mask bits itself; the filtering is ours, entry by entry, so that the
  // next entry is read only after the caller has dealt with this one.
  WIN32_FIND_DATAW data;
  ScopedFindHandle search(::FindFirstFileW(LongPath(pattern).c_str(), &data));
  if (!search) {
    switch (::GetLastError()) {
      case ERROR_FILE_NOT_FOUND: return SearchOutcome::Complete;  // the folder is there; nothing matches
      case ERROR_PATH_NOT_FOUND: return SearchOutcome::FolderMissing;
      default: return SearchOutcome::Failed;
    }
  }
  do {
    if (!SearchDelivers(data.dwFileAttributes, attributeMask)) continue;
    const std::wstring_view name(data.cFileName, ::wcsnlen(data.cFileName, MAX_PATH));
    visit({Narrow(name), data.dwFileAttributes});
  } while (::FindNextFileW(search.Get(), &data));
  return ::GetLastError() == ERROR_NO_MORE_FILES ? SearchOutcome::Complete : SearchOutcome::Failed;
}

bool ShellMove(const std::string& source, const std::string& destination) {
  // Wine's shell reports success for three moves that do nothing: a missing source, a source with
  // a trailing backslash moved into an existing folder, and a source whose name the destination
  // folder already holds (Windows would ask to merge). A destination with a trailing backslash it
  // refuses. Without the backslashes, and judged by the source being gone, both systems agree.
  const std::string sourcePath(WithoutTrailingBackslashes(source));
  const std::string destinationPath(WithoutTrailingBackslashes(destination));
  const std::wstring from = Widen(sourcePath);
  const std::wstring to = Widen(destinationPath);
  if (!Exists(LongPath(sourcePath))) return false;
  // The shell is bound to the classic path limit; beyond it, its failure would be the only sign.
  if (!ShellCanTake(from) || !ShellCanTake(to)) return MoveBeyondTheShell(sourcePath, destinationPath);
  if (RunShellOperation(FO_MOVE, from, &to, FOF_FILESONLY) != 0) return false;
  return !Exists(LongPath(sourcePath));
}

bool ShellDelete(const std::string& path) {
  const std::wstring wide = Widen(path);
  const std::wstring longPath = LongPath(path);
  // A missing path is not handed to the shell, which may answer it with an error window of its own.
  if (!Exists(longPath)) return false;
  if (ShellCanTake(wide) && !ReachesBeyondTheShell(path) &&
      RunShellOperation(FO_DELETE, wide, nullptr, FOF_SILENT | FOF_NOCONFIRMATION) == 0 && !Exists(longPath)) {
    return true;
  }
  // A tree the shell cannot take whole goes here, and so does whatever the shell left.
  DeleteTree(path);
  return !Exists(longPath);
}

bool FileExists(const std::string& path) {
  const DWORD attributes = AttributesOf(LongPath(path));
  return attributes != INVALID_FILE_ATTRIBUTES && !IsFolder(attributes);
}

bool FolderExists(const std::string& path) { return IsFolder(AttributesOf(LongPath(path))); }

bool MoveWithoutReplacing(const std::string& source, const std::string& destination) {
  return ::MoveFileW(LongPath(source).c_str(), LongPath(destination).c_str()) != FALSE;
}

bool DeleteSingleFile(const std::string& path) { return ::DeleteFileW(LongPath(path).c_str()) != FALSE; }

bool RemoveFileForced(const std::string& path) {
  const std::wstring widePath = LongPath(path);
  const DWORD attributes = AttributesOf(widePath);
  if (attributes == INVALID_FILE_ATTRIBUTES || IsFolder(attributes)) return false;
  ::SetFileAttributesW(widePath.c_str(), FILE_ATTRIBUTE_NORMAL);
  return ::DeleteFileW(widePath.c_str()) != FALSE;
}

bool RenameFileReplacing(const std::string& source, const std::string& destination) {
  const std::wstring from = LongPath(source);
  const std::wstring to = LongPath(destination);
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE) return true;
  // Windows refuses to replace a read-only file; its bit is cleared only for the rename and put
  // back when the rename fails all the same.
  const DWORD attributes = AttributesOf(to);
  if (attributes == INVALID_FILE_ATTRIBUTES || IsFolder(attributes) || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return false;
  }
  if (!::SetFileAttributesW(to.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) return false;
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE) return true;
  ::SetFileAttributesW(to.c_str(), attributes);
  return false;
}

bool CopyFileWithoutReplacing(const std::string& source, const std::string& destination) {
  return ::CopyFileW(LongPath(source).c_str(), LongPath(destination).c_str(), TRUE) != FALSE;
}

bool CreateFolderWithParents(const std::string& path) {
  const std::string_view folder = WithoutTrailingBackslashes(path);
  if (folder.empty()) return false;
  const std::wstring wideFolder = LongPath(folder);
  if (IsFolder(AttributesOf(wideFolder))) return true;
  const size_t separator = folder.find_last_of('\\');
  if (separator != std::string_view::npos && separator > 0) {
    // The parent keeps its backslash so that "C:\" stays a root and is never created.
    const std::string_view parent = WithoutTrailingBackslashes(folder.substr(0, separator + 1));
    if (parent.size() < folder.size() && !CreateFolderWithParents(std::string(parent))) return false;
  }
  // Another process may have created it in the meantime; that counts.
  return ::CreateDirectoryW(wideFolder.c_str(), nullptr) != FALSE || IsFolder(AttributesOf(wideFolder));
}

bool RemoveEmptyFolder(const std::string& path) {
  // RemoveDirectoryW removes a junction or a folder link itself and refuses a folder with anything
  // in it.
  const std::wstring longPath = LongPath(WithoutTrailingBackslashes(path));
  return IsFolder(AttributesOf(longPath)) && ::RemoveDirectoryW(longPath.c_str()) != FALSE;
}

std::optional<std::uint32_t> ReadAttributes(const std::string& path) {
  const DWORD attributes = AttributesOf(LongPath(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return attributes;
}

bool WriteAttributes(const std::string& path, std::uint32_t attributes) {
  return ::SetFileAttributesW(LongPath(path).c_str(), attributes) != FALSE;
}

std::optional<std::chrono::system_clock::time_point> ReadLastWriteTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(LongPath(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  const std::int64_t ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                                       data.ftLastWriteTime.dwLowDateTime) -
                             kUnixEpochInFileTimeTicks;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(FileTimeTicks(ticks)));
}

bool SetLastWriteTime(const std::string& path, std::chrono::system_clock::time_point time) {
  const std::int64_t ticks =
      std::chrono::floor<FileTimeTicks>(time.time_since_epoch()).count() + kUnixEpochInFileTimeTicks;
  if (ticks < 0) return false;
  FILETIME lastWrite;
  lastWrite.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
  lastWrite.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  // Backup semantics open folders too; the sharing lets others keep the file open meanwhile.
  ScopedFileHandle file(::CreateFileW(LongPath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return false;
  return ::SetFileTime(file.Get(), nullptr, nullptr, &lastWrite) != FALSE;
}

}  // namespace zura::platform
