#include "platform/win32/security_trust.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstring>

#include "platform/proc.h"
#include "platform/win32/file_failure.h"
#include "platform/win32/long_path.h"
#include "platform/win32/wide_text.h"

namespace zura::platform::win32 {

namespace {

// Every right that changes a file or folder, its content, its names inside, its attributes or who
// may do what with it. For folders FILE_WRITE_DATA is add file and FILE_APPEND_DATA add subfolder.
// Generic rights appear in entries written by hand and mean what they map to.
constexpr ACCESS_MASK kWriteLike = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                   FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The service SID of the Windows Modules Installer, which owns what Windows itself installs.
constexpr wchar_t kTrustedInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

std::vector<BYTE> CopyOf(PSID sid) {
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + ::GetLengthSid(sid));
}

std::vector<BYTE> WellKnown(WELL_KNOWN_SID_TYPE type) {
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!::CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
  sid.resize(size);
  return sid;
}

bool SameSid(const std::vector<BYTE>& known, PSID sid) {
  return !known.empty() && ::EqualSid(const_cast<BYTE*>(known.data()), sid);
}

// Placeholders an entry may name instead of an account. CREATOR OWNER and CREATOR GROUP are
// replaced by the creator's accounts when an entry is inherited; where one applies to the object
// itself (set by hand), it is taken to mean the object's owner and group. OWNER RIGHTS is the owner.
struct Placeholders {
  std::vector<BYTE> creatorOwner = WellKnown(WinCreatorOwnerSid);
  std::vector<BYTE> creatorGroup = WellKnown(WinCreatorGroupSid);
  std::vector<BYTE> ownerRights = WellKnown(WinCreatorOwnerRightsSid);
};

const Placeholders& ThePlaceholders() {
  static const Placeholders placeholders;
  return placeholders;
}

EntryTrust Verdict(TrustVerdict verdict, std::string detail = {}) { return EntryTrust{verdict, std::move(detail)}; }

// The account and rights of an allow entry; nothing for a deny entry, which grants nothing.
struct Grant {
  PSID sid = nullptr;
  ACCESS_MASK mask = 0;
};

std::optional<Grant> GrantOf(void* ace, bool& unknown) {
  const auto* header = static_cast<const ACE_HEADER*>(ace);
  unknown = false;
  switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
      // A callback entry's condition is not weighed: it may hold for someone.
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      return Grant{&allowed->SidStart, allowed->Mask};
    }
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
      auto* allowed = static_cast<ACCESS_ALLOWED_OBJECT_ACE*>(ace);
      BYTE* sid = reinterpret_cast<BYTE*>(&allowed->ObjectType);
      if ((allowed->Flags & ACE_OBJECT_TYPE_PRESENT) != 0) sid += sizeof(GUID);
      if ((allowed->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) != 0) sid += sizeof(GUID);
      return Grant{sid, allowed->Mask};
    }
    case ACCESS_DENIED_ACE_TYPE:
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
      return std::nullopt;
    default:
      unknown = true;
      return std::nullopt;
  }
}

}  // namespace

TrustedAccounts::TrustedAccounts(PSID imageOwner) {
  sids_.push_back(WellKnown(WinBuiltinAdministratorsSid));
  sids_.push_back(WellKnown(WinLocalSystemSid));
  PSID installer = nullptr;
  if (::ConvertStringSidToSidW(kTrustedInstaller, &installer)) {
    sids_.push_back(CopyOf(installer));
    ::LocalFree(installer);
  }
  if (imageOwner != nullptr && ::IsValidSid(imageOwner)) sids_.push_back(CopyOf(imageOwner));
}

const TrustedAccounts& TrustedAccounts::OfThisProcess() {
  static const TrustedAccounts accounts = [] {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring image = LongPath(CurrentExecutablePath());
    const DWORD error = ::GetNamedSecurityInfoW(image.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                                nullptr, nullptr, nullptr, &descriptor);
    const ScopedLocalMemory held(descriptor);
    // Without the image's owner only the fixed accounts are trusted: that refuses more, never less.
    return TrustedAccounts(error == ERROR_SUCCESS ? owner : nullptr);
  }();
  return accounts;
}

bool TrustedAccounts::Contains(PSID sid) const {
  for (const std::vector<BYTE>& known : sids_) {
    if (SameSid(known, sid)) return true;
  }
  return false;
}

EntryTrust EvaluateSecurity(PSECURITY_DESCRIPTOR descriptor, const TrustedAccounts& trusted) {
  PSID owner = nullptr;
  PSID group = nullptr;
  BOOL defaulted = FALSE;
  if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
      !::GetSecurityDescriptorGroup(descriptor, &group, &defaulted)) {
    return Verdict(TrustVerdict::Unreadable, SystemReason(::GetLastError()));
  }
  if (owner == nullptr) return Verdict(TrustVerdict::ForeignOwner, "nobody");
  if (!trusted.Contains(owner)) return Verdict(TrustVerdict::ForeignOwner, AccountText(owner));

  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
    return Verdict(TrustVerdict::Unreadable, SystemReason(::GetLastError()));
  }
  // No DACL at all, or a NULL one: the system lets everyone do everything.
  if (!present || dacl == nullptr) return Verdict(TrustVerdict::OthersMayWrite, "everyone (no access list)");

  const Placeholders& placeholders = ThePlaceholders();
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* ace = nullptr;
    if (!::GetAce(dacl, index, &ace)) return Verdict(TrustVerdict::Unreadable, SystemReason(::GetLastError()));
    // An inherit-only entry is a template for what is created inside; it grants nothing here.
    if ((static_cast<const ACE_HEADER*>(ace)->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    bool unknown = false;
    const std::optional<Grant> grant = GrantOf(ace, unknown);
    if (unknown) {
      return Verdict(TrustVerdict::Unreadable,
                     "an access entry of type " + std::to_string(static_cast<const ACE_HEADER*>(ace)->AceType));
    }
    if (!grant || (grant->mask & kWriteLike) == 0) continue;
    if (!::IsValidSid(grant->sid)) return Verdict(TrustVerdict::Unreadable, "an access entry without a valid account");
    PSID account = grant->sid;
    if (SameSid(placeholders.creatorOwner, account) || SameSid(placeholders.ownerRights, account)) continue;
    if (SameSid(placeholders.creatorGroup, account)) {
      if (group == nullptr) continue;  // names nobody
      account = group;
    }
    if (!trusted.Contains(account)) return Verdict(TrustVerdict::OthersMayWrite, AccountText(account));
  }
  return Verdict(TrustVerdict::Trusted);
}

EntryTrust CheckHandleTrust(HANDLE handle) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = ::GetSecurityInfo(
      handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
      nullptr, nullptr, nullptr, nullptr, &descriptor);
  const ScopedLocalMemory held(descriptor);
  if (error != ERROR_SUCCESS) return Verdict(TrustVerdict::Unreadable, SystemReason(error));
  return EvaluateSecurity(descriptor, TrustedAccounts::OfThisProcess());
}

std::string AccountText(PSID sid) {
  wchar_t name[256] = {};
  wchar_t domain[256] = {};
  DWORD nameSize = 256;
  DWORD domainSize = 256;
  SID_NAME_USE use{};
  if (::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use) && name[0] != L'\0') {
    return domain[0] == L'\0' ? Narrow(name) : Narrow(domain) + "\\" + Narrow(name);
  }
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "an unknown account";
  const ScopedLocalMemory held(text);
  return Narrow(text);
}

std::optional<ScopedLocalMemory> SecurityDescriptorFromSddl(const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return std::nullopt;
  }
  return ScopedLocalMemory(descriptor);
}

}  // namespace zura::platform::win32
