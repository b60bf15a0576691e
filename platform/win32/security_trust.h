#pragma once
// The Win32 half of file_trust.h: who the trusted are, and what a security descriptor lets everyone
// else do. The evaluation takes any descriptor, so tests give it descriptors written in SDDL, as
// Wine keeps no real owners on its files.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/file_trust.h"
#include "platform/win32/unique_handle.h"

namespace zura::platform::win32 {

class TrustedAccounts {
 public:
  // Administrators, SYSTEM, TrustedInstaller, and imageOwner unless it is null.
  explicit TrustedAccounts(PSID imageOwner);
  // The above with the owner of this process's executable file, read once.
  static const TrustedAccounts& OfThisProcess();

  bool Contains(PSID sid) const;

 private:
  std::vector<std::vector<BYTE>> sids_;
};

// Whether the descriptor's owner is trusted and its DACL grants no write-like right to anyone else
// (file_trust.h says which rights, and how CREATOR OWNER and inherit-only entries count).
EntryTrust EvaluateSecurity(PSECURITY_DESCRIPTOR descriptor, const TrustedAccounts& trusted);

// The owner and DACL read through an open handle (which needs READ_CONTROL), then evaluated.
EntryTrust CheckHandleTrust(HANDLE handle);

// "DOMAIN\name", a name alone where the account has no domain ("Everyone"), or the SID's text where
// no name is known.
std::string AccountText(PSID sid);

// A self-relative security descriptor built from SDDL text; nothing when the text is not SDDL.
std::optional<ScopedLocalMemory> SecurityDescriptorFromSddl(const std::wstring& sddl);

}  // namespace zura::platform::win32
