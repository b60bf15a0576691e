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

bool RequestProcessTermination(std::uint32_t processId, std::uint32_t exitCode) {
  ScopedHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, processId));
  if (!process) return false;
  return ::TerminateProcess(process.Get(), exitCode) != FALSE;
}

void ShellRunElevated(const std::string& exePath, ShowCommand show) {
  const int showCommand = show == ShowCommand::Normal ? SW_SHOWNORMAL : SW_HIDE;
  ::ShellExecuteW(nullptr, L"RunAs", Widen(exePath).c_str(), L"", nullptr, showCommand);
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
