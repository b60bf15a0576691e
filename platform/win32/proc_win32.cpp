#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <tlhelp32.h>

#include "platform/proc.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace zura::platform {

using win32::Narrow;
using win32::ScopedFileHandle;
using win32::ScopedHandle;
using win32::Widen;

namespace {

std::string ExeFileText(const PROCESSENTRY32W& entry) {
  // The field is NUL-terminated within its 260 characters; never read past it.
  const wchar_t* text = entry.szExeFile;
  size_t length = 0;
  while (length < MAX_PATH && text[length] != L'\0') ++length;
  return Narrow(std::wstring_view(text, length));
}

// The same file may be named with or without the long-path prefix; the comparison looks past it.
std::wstring_view WithoutLongPathPrefix(std::wstring_view path) {
  constexpr std::wstring_view kPrefix = L"\\\\?\\";
  if (path.starts_with(kPrefix)) path.remove_prefix(kPrefix.size());
  return path;
}

}  // namespace

std::optional<std::vector<ProcessEntry>> TakeProcessSnapshot() {
  ScopedFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return std::nullopt;

  std::vector<ProcessEntry> entries;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL ok = ::Process32FirstW(snapshot.Get(), &entry); ok; ok = ::Process32NextW(snapshot.Get(), &entry)) {
    entries.push_back({entry.th32ProcessID, ExeFileText(entry)});
  }
  return entries;
}

std::optional<std::string> ProcessImagePath(std::uint32_t processId) {
  // The limited right is granted for elevated processes of the same user too; other users'
  // processes and protected ones refuse it.
  ScopedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process) return std::nullopt;
  std::wstring path(32768, L'\0');
  DWORD length = static_cast<DWORD>(path.size());
  if (!::QueryFullProcessImageNameW(process.Get(), 0, path.data(), &length)) return std::nullopt;
  path.resize(length);
  return Narrow(path);
}

bool SameExecutablePath(const std::string& first, const std::string& second) {
  const std::wstring a = Widen(first);
  const std::wstring b = Widen(second);
  const std::wstring_view x = WithoutLongPathPrefix(a);
  const std::wstring_view y = WithoutLongPathPrefix(b);
  // Ordinal with case ignored is how the file system itself compares names; no locale rules.
  return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
         CSTR_EQUAL;
}

bool RequestProcessClose(std::uint32_t processId) {
  struct Search {
    DWORD processId;
    bool told;
  } search{processId, false};
  // Every top-level window of the process, hidden ones too: a program may keep its main window
  // owned by a hidden one that forwards the close to it.
  ::EnumWindows(
      [](HWND window, LPARAM parameter) -> BOOL {
        auto& found = *reinterpret_cast<Search*>(parameter);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == found.processId && ::PostMessageW(window, WM_CLOSE, 0, 0)) found.told = true;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.told;
}

bool RequestProcessTermination(std::uint32_t processId, std::uint32_t exitCode) {
  ScopedHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, processId));
  if (!process) return false;
  return ::TerminateProcess(process.Get(), exitCode) != FALSE;
}

bool TerminateProcessAndWait(std::uint32_t processId, std::uint32_t exitCode, std::chrono::milliseconds limit) {
  ScopedHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId));
  if (!process) {
    // Gone already, or not ours to end: only the first counts as ended.
    return ::GetLastError() == ERROR_INVALID_PARAMETER;
  }
  // A refused request still waits: the process may be ending by itself.
  ::TerminateProcess(process.Get(), exitCode);
  return ::WaitForSingleObject(process.Get(), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

void ShellRunElevated(const std::string& exePath, ShowCommand show, const std::string& workingFolder) {
  const int showCommand = show == ShowCommand::Normal ? SW_SHOWNORMAL : SW_HIDE;
  const std::wstring folder = Widen(workingFolder);
  ::ShellExecuteW(nullptr, L"RunAs", Widen(exePath).c_str(), L"", folder.empty() ? nullptr : folder.c_str(),
                  showCommand);
}

std::string CurrentExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length < buffer.size()) {
      buffer.resize(length);
      return Narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace zura::platform
