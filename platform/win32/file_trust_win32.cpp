#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/file_trust.h"
#include "platform/fs.h"
#include "platform/win32/file_failure.h"
#include "platform/win32/long_path.h"
#include "platform/win32/security_trust.h"
#include "platform/win32/unique_handle.h"

namespace zura::platform {

using win32::LongPath;
using win32::ScopedFileHandle;
using win32::ScopedHandle;
using win32::ScopedLocalMemory;

namespace {

EntryTrust Verdict(TrustVerdict verdict, std::string detail = {}) { return EntryTrust{verdict, std::move(detail)}; }

// Whether this process's token is elevated, and its user as SID text (empty when unknown), for an
// entry of its own in a folder's DACL.
struct TokenFacts {
  bool elevated = false;
  std::wstring user;
};

TokenFacts ReadTokenFacts() {
  TokenFacts facts;
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return facts;
  const ScopedHandle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  facts.elevated = ::GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof(elevation), &size) &&
                   elevation.TokenIsElevated != 0;
  ::GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size > 0 && ::GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size)) {
    wchar_t* text = nullptr;
    if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
      const ScopedLocalMemory held(text);
      facts.user = text;
    }
  }
  return facts;
}

}  // namespace

EntryTrust CheckEntryTrust(const std::string& path) {
  // The entry itself: a folder needs FILE_FLAG_BACKUP_SEMANTICS to be opened at all, and a link is
  // opened as the link. Sharing everything, so the check disturbs nobody.
  const ScopedFileHandle entry(
      ::CreateFileW(LongPath(WithoutTrailingBackslashes(path)).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!entry) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Verdict(TrustVerdict::Missing);
    return Verdict(TrustVerdict::Unreadable, win32::SystemReason(error));
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(entry.Get(), &information)) {
    return Verdict(TrustVerdict::Unreadable, win32::SystemReason(::GetLastError()));
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Verdict(TrustVerdict::Link);
  return win32::CheckHandleTrust(entry.Get());
}

EntryTrust CheckFileTrust(const ReadOnlyFile& file) {
  // GENERIC_READ, which the file was opened with, carries READ_CONTROL.
  return win32::CheckHandleTrust(reinterpret_cast<HANDLE>(file.handle_));
}

TrustedFolderOutcome CreateTrustedFolder(const std::string& path) {
  // Protected ("P"), so nothing of the folder above is inherited, and inherited by everything
  // created inside ("OICI"). A token that is not elevated has Administrators only for denying, so
  // its user needs an entry of its own to use the folder at all.
  const TokenFacts token = ReadTokenFacts();
  std::wstring sddl = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
  if (!token.elevated && !token.user.empty()) sddl += L"(A;OICI;FA;;;" + token.user + L")";
  const std::optional<ScopedLocalMemory> descriptor = win32::SecurityDescriptorFromSddl(sddl);
  if (!descriptor) return TrustedFolderOutcome::Failed;
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor->Get(), FALSE};
  // CreateDirectoryW fails on anything at the path, a link included, and follows none.
  if (::CreateDirectoryW(LongPath(WithoutTrailingBackslashes(path)).c_str(), &attributes)) {
    return TrustedFolderOutcome::Created;
  }
  return ::GetLastError() == ERROR_ALREADY_EXISTS ? TrustedFolderOutcome::AlreadyExists : TrustedFolderOutcome::Failed;
}

}  // namespace zura::platform
