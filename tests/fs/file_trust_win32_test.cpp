// The Win32 evaluation of owners and DACLs. Wine 8 keeps no real owners (every file reads as the
// current user's, and setting another owner succeeds but is not kept), so the rules are tested on
// descriptors written in SDDL or built by hand, and then on files whose descriptor was set here as
// someone less privileged would have left it, as far as Wine keeps it.

#include "platform/win32/security_trust.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/file_trust.h"
#include "platform/fs.h"
#include "platform/win32/wide_text.h"
#include "tests/fs/fs_fixtures.h"

namespace zura::platform::win32 {
namespace {

using test::MakeFile;
using test::MakeFolder;

// Stand-ins for the owner of the updater's file and for someone else, neither known to Wine.
const std::wstring kImageOwner = L"S-1-5-21-1004336348-1177238915-682003330-1001";
const std::wstring kSomeoneElse = L"S-1-5-21-1004336348-1177238915-682003330-1002";
const std::wstring kTrustedInstaller = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

ScopedLocalMemory Descriptor(const std::wstring& sddl) {
  std::optional<ScopedLocalMemory> descriptor = SecurityDescriptorFromSddl(sddl);
  if (!descriptor) {
    ADD_FAILURE() << "not SDDL: " << Narrow(sddl);
    return ScopedLocalMemory();
  }
  return std::move(*descriptor);
}

// The trusted accounts with kImageOwner as the image's owner, its SID taken from a descriptor that
// names it, which keeps it alive as long as the accounts are used.
class Evaluation : public ::testing::Test {
 protected:
  Evaluation() : ownerDescriptor_(Descriptor(L"O:" + kImageOwner)), trusted_(OwnerOf(ownerDescriptor_)) {}

  static PSID OwnerOf(const ScopedLocalMemory& descriptor) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    ::GetSecurityDescriptorOwner(descriptor.Get(), &owner, &defaulted);
    return owner;
  }
  EntryTrust Evaluate(const std::wstring& sddl) const {
    const ScopedLocalMemory descriptor = Descriptor(sddl);
    if (!descriptor) return EntryTrust{TrustVerdict::Unreadable, "no descriptor"};
    return EvaluateSecurity(descriptor.Get(), trusted_);
  }
  // A descriptor written in SDDL, the verdict on it, and whom the verdict names.
  struct SddlCase {
    std::wstring sddl;
    TrustVerdict verdict;
    std::string detail;
  };
  void ExpectVerdicts(std::span<const SddlCase> cases) const {
    for (const SddlCase& c : cases) {
      const EntryTrust trust = Evaluate(c.sddl);
      EXPECT_EQ(trust.verdict, c.verdict) << Narrow(c.sddl) << ": " << trust.detail;
      EXPECT_EQ(trust.detail, c.detail) << Narrow(c.sddl);
    }
  }

  ScopedLocalMemory ownerDescriptor_;
  TrustedAccounts trusted_;
};

TEST_F(Evaluation, TheOwnerMustBeTheImagesOwnerAnAdministratorOrTheSystem) {
  const SddlCase cases[] = {
      {L"O:BAG:BAD:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x1200a9;;;BU)", TrustVerdict::Trusted, ""},
      {L"O:SYD:(A;;FA;;;SY)", TrustVerdict::Trusted, ""},
      {L"O:" + kImageOwner + L"D:(A;;FA;;;" + kImageOwner + L")", TrustVerdict::Trusted, ""},
      {L"O:" + kTrustedInstaller + L"D:(A;;FA;;;" + kTrustedInstaller + L")(A;;0x1200a9;;;BU)", TrustVerdict::Trusted,
       ""},
      // A file someone created in a folder where users may create files, as ProgramData allows.
      {L"O:" + kSomeoneElse + L"D:(A;;FA;;;BA)(A;;FA;;;SY)", TrustVerdict::ForeignOwner, Narrow(kSomeoneElse)},
      {L"O:BUD:(A;;FA;;;BA)", TrustVerdict::ForeignOwner, "BUILTIN\\Users"},
      {L"O:WDD:(A;;FA;;;BA)", TrustVerdict::ForeignOwner, "Everyone"},
  };
  ExpectVerdicts(cases);
}

TEST_F(Evaluation, NoAllowEntryMayGiveAnyoneElseAWriteLikeRight) {
  const SddlCase cases[] = {
      {L"O:BAD:(A;;FA;;;BA)(A;;FW;;;BU)", TrustVerdict::OthersMayWrite, "BUILTIN\\Users"},
      {L"O:BAD:(A;;FA;;;BA)(A;;0x1301bf;;;AU)", TrustVerdict::OthersMayWrite, "NT AUTHORITY\\Authenticated Users"},
      {L"O:BAD:(A;;FA;;;" + kSomeoneElse + L")", TrustVerdict::OthersMayWrite, Narrow(kSomeoneElse)},
      // No DACL: everyone may do everything (a NULL one below).
      {L"O:BA", TrustVerdict::OthersMayWrite, "everyone (no access list)"},
      // An empty one: nobody but the owner, who may change the DACL.
      {L"O:BAD:", TrustVerdict::Trusted, ""},
      // Inherit-only entries are templates for what is created inside.
      {L"O:BAD:(A;OICIIO;FA;;;BU)(A;;FA;;;BA)", TrustVerdict::Trusted, ""},
      {L"O:BAD:(A;OICI;FA;;;BU)", TrustVerdict::OthersMayWrite, "BUILTIN\\Users"},
      // CREATOR OWNER and OWNER RIGHTS name the owner; CREATOR GROUP the entry's group.
      {L"O:BAD:(A;OICIIO;FA;;;CO)(A;;FA;;;BA)", TrustVerdict::Trusted, ""},
      {L"O:BAD:(A;;FA;;;CO)", TrustVerdict::Trusted, ""},
      {L"O:BAD:(A;;FA;;;OW)", TrustVerdict::Trusted, ""},
      {L"O:BAG:BUD:(A;;FA;;;CG)", TrustVerdict::OthersMayWrite, "BUILTIN\\Users"},
      {L"O:BAG:SYD:(A;;FA;;;CG)", TrustVerdict::Trusted, ""},
      // Deny entries are not weighed: one that an allow entry needs to be safe does not save it.
      {L"O:BAD:(D;;FA;;;WD)(A;;FA;;;BA)", TrustVerdict::Trusted, ""},
      {L"O:BAD:(D;;FW;;;BU)(A;;FA;;;BU)", TrustVerdict::OthersMayWrite, "BUILTIN\\Users"},
  };
  ExpectVerdicts(cases);
}

TEST_F(Evaluation, ANullDaclGrantsEverythingToEveryone) {
  // Built by hand: Wine's SDDL reader makes "D:NO_ACCESS_CONTROL" an empty DACL, not a NULL one.
  const ScopedLocalMemory owner = Descriptor(L"O:BA");
  SECURITY_DESCRIPTOR descriptor{};
  ASSERT_TRUE(::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(::SetSecurityDescriptorOwner(&descriptor, OwnerOf(owner), FALSE));
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
  const EntryTrust trust = EvaluateSecurity(&descriptor, trusted_);
  EXPECT_EQ(trust.verdict, TrustVerdict::OthersMayWrite);
  EXPECT_EQ(trust.detail, "everyone (no access list)");
}

TEST_F(Evaluation, EachWriteLikeRightAloneIsRefusedAndReadingIsNot) {
  struct Right {
    const wchar_t* mask;
    const char* name;
    bool writes;
  };
  const Right rights[] = {
      {L"0x2", "write data / add file", true},
      {L"0x4", "append data / add subfolder", true},
      {L"0x10", "write extended attributes", true},
      {L"0x40", "delete child", true},
      {L"0x100", "write attributes", true},
      {L"0x10000", "delete", true},
      {L"0x40000", "WRITE_DAC", true},
      {L"0x80000", "WRITE_OWNER", true},
      {L"0x40000000", "generic write", true},
      {L"0x10000000", "generic all", true},
      {L"0x1", "read data / list folder", false},
      {L"0x8", "read extended attributes", false},
      {L"0x20", "execute / traverse", false},
      {L"0x80", "read attributes", false},
      {L"0x20000", "READ_CONTROL", false},
      {L"0x100000", "SYNCHRONIZE", false},
      {L"0x80000000", "generic read", false},
      {L"0x20000000", "generic execute", false},
  };
  for (const Right& right : rights) {
    const EntryTrust trust = Evaluate(std::wstring(L"O:BAD:(A;;FA;;;BA)(A;;") + right.mask + L";;;BU)");
    EXPECT_EQ(trust.verdict, right.writes ? TrustVerdict::OthersMayWrite : TrustVerdict::Trusted) << right.name;
  }
}

// An allow entry of the given type, laid out as the system lays out object entries (type 5, 11:
// mask, flags, the GUIDs that the flags announce, the SID) or the others (mask, SID, and a
// condition after it for callback entries).
std::vector<BYTE> AllowEntry(BYTE type, ACCESS_MASK mask, const GUID* objectType, const GUID* inheritedType, PSID sid,
                             const std::vector<BYTE>& condition = {}) {
  std::vector<BYTE> entry(sizeof(ACE_HEADER));
  auto put = [&entry](const void* bytes, size_t size) {
    entry.insert(entry.end(), static_cast<const BYTE*>(bytes), static_cast<const BYTE*>(bytes) + size);
  };
  put(&mask, sizeof(mask));
  if (type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE) {
    const DWORD flags = (objectType != nullptr ? ACE_OBJECT_TYPE_PRESENT : 0) |
                        (inheritedType != nullptr ? ACE_INHERITED_OBJECT_TYPE_PRESENT : 0);
    put(&flags, sizeof(flags));
    if (objectType != nullptr) put(objectType, sizeof(GUID));
    if (inheritedType != nullptr) put(inheritedType, sizeof(GUID));
  }
  put(sid, ::GetLengthSid(sid));
  put(condition.data(), condition.size());
  entry.resize((entry.size() + 3) / 4 * 4);
  auto* header = reinterpret_cast<ACE_HEADER*>(entry.data());
  header->AceType = type;
  header->AceFlags = 0;
  header->AceSize = static_cast<WORD>(entry.size());
  return entry;
}

// Object entries belong to directory objects, and callback entries carry a condition; neither is
// weighed, their grant counts. An entry of a kind that grants nothing in a DACL (an audit entry) is
// not understood, so the entry is refused. Built by hand: Wine's SDDL reader takes neither kind,
// nor does its AddAccessAllowedObjectAce.
TEST_F(Evaluation, AllowEntriesOfOtherKindsCountAsGrantsAndUnknownKindsRefuse) {
  const ScopedLocalMemory users = Descriptor(L"O:BU");
  const ScopedLocalMemory administrators = Descriptor(L"O:BA");
  const PSID usersSid = OwnerOf(users);
  const GUID type{0xbf967aba, 0x0de6, 0x11d0, {0xa2, 0x85, 0x00, 0xaa, 0x00, 0x30, 0x49, 0xe2}};
  const std::vector<BYTE> condition{'a', 'r', 't', 'x', 0, 0, 0, 0};  // a conditional expression's mark
  struct Case {
    const char* what;
    std::vector<BYTE> entry;
    TrustVerdict verdict;
    std::string detail;
  };
  const Case cases[] = {
      {"object entry with both types",
       AllowEntry(ACCESS_ALLOWED_OBJECT_ACE_TYPE, FILE_GENERIC_WRITE, &type, &type, usersSid),
       TrustVerdict::OthersMayWrite, "BUILTIN\\Users"},
      {"object entry with the inherited type only",
       AllowEntry(ACCESS_ALLOWED_OBJECT_ACE_TYPE, FILE_GENERIC_WRITE, nullptr, &type, usersSid),
       TrustVerdict::OthersMayWrite, "BUILTIN\\Users"},
      {"object entry without types", AllowEntry(ACCESS_ALLOWED_OBJECT_ACE_TYPE, DELETE, nullptr, nullptr, usersSid),
       TrustVerdict::OthersMayWrite, "BUILTIN\\Users"},
      {"object entry granting reading only",
       AllowEntry(ACCESS_ALLOWED_OBJECT_ACE_TYPE, FILE_GENERIC_READ, &type, nullptr, usersSid), TrustVerdict::Trusted,
       ""},
      {"callback entry",
       AllowEntry(ACCESS_ALLOWED_CALLBACK_ACE_TYPE, FILE_GENERIC_WRITE, nullptr, nullptr, usersSid, condition),
       TrustVerdict::OthersMayWrite, "BUILTIN\\Users"},
      {"callback object entry",
       AllowEntry(ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE, WRITE_DAC, &type, &type, usersSid, condition),
       TrustVerdict::OthersMayWrite, "BUILTIN\\Users"},
      {"audit entry", AllowEntry(SYSTEM_AUDIT_ACE_TYPE, FILE_GENERIC_READ, nullptr, nullptr, usersSid),
       TrustVerdict::Unreadable, "an access entry of type 2"},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> buffer(1024);
    auto* acl = reinterpret_cast<PACL>(buffer.data());
    ASSERT_TRUE(::InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION_DS));
    ASSERT_TRUE(::AddAccessAllowedAce(acl, ACL_REVISION_DS, FILE_ALL_ACCESS, OwnerOf(administrators)));
    std::vector<BYTE> entry = c.entry;
    ASSERT_TRUE(::AddAce(acl, ACL_REVISION_DS, MAXDWORD, entry.data(), static_cast<DWORD>(entry.size())))
        << c.what << ": error " << ::GetLastError();
    SECURITY_DESCRIPTOR descriptor{};
    ASSERT_TRUE(::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(::SetSecurityDescriptorOwner(&descriptor, OwnerOf(administrators), FALSE));
    ASSERT_TRUE(::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE));
    const EntryTrust trust = EvaluateSecurity(&descriptor, trusted_);
    EXPECT_EQ(trust.verdict, c.verdict) << c.what << ": " << trust.detail;
    EXPECT_EQ(trust.detail, c.detail) << c.what;
  }
}

// Files and folders whose descriptor was set here, as someone less privileged would have left them.
// Wine keeps of a DACL only what the Unix mode bits can hold (the owner, and everyone), and no
// other owner, so the planted rights are everyone's.
class PlantedEntries : public ::testing::Test {
 protected:
  std::string Path(const std::string& relative) const { return root_.CorePath() + "\\" + relative; }

  // The parts of the descriptor that the SDDL gives, set on the entry at path; false when refused.
  static bool SetSecurity(const std::string& path, const std::wstring& sddl, SECURITY_INFORMATION parts) {
    const ScopedLocalMemory descriptor = Descriptor(sddl);
    return descriptor && ::SetFileSecurityW(Widen(path).c_str(), parts, descriptor.Get());
  }

  test::TempFolder root_;
};

constexpr wchar_t kEveryoneMayWrite[] = L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;WD)";

TEST_F(PlantedEntries, AnEntryEveryoneMayWriteIsRefusedByPathAndThroughItsHandle) {
  MakeFile(Path("ZuRa.Updater.journal"), 0, "journal");
  ASSERT_TRUE(SetSecurity(Path("ZuRa.Updater.journal"), kEveryoneMayWrite, DACL_SECURITY_INFORMATION));
  const EntryTrust byPath = CheckEntryTrust(Path("ZuRa.Updater.journal"));
  EXPECT_EQ(byPath.verdict, TrustVerdict::OthersMayWrite) << byPath.detail;
  EXPECT_EQ(byPath.detail, "Everyone");
  const std::optional<ReadOnlyFile> opened = ReadOnlyFile::OpenNotFollowingLinks(Path("ZuRa.Updater.journal"));
  ASSERT_TRUE(opened);
  EXPECT_EQ(CheckFileTrust(*opened).verdict, TrustVerdict::OthersMayWrite);

  MakeFolder(Path("backup"));
  ASSERT_TRUE(SetSecurity(Path("backup"), kEveryoneMayWrite, DACL_SECURITY_INFORMATION));
  EXPECT_EQ(CheckEntryTrust(Path("backup")).verdict, TrustVerdict::OthersMayWrite);
}

TEST_F(PlantedEntries, AFileOwnedBySomeoneElseIsRefused) {
  MakeFile(Path("ZuRa.Updater.journal"), 0, "journal");
  ASSERT_TRUE(SetSecurity(Path("ZuRa.Updater.journal"), L"O:" + kSomeoneElse, OWNER_SECURITY_INFORMATION));
  // Whether the system kept that owner, read on its own: Wine answers success and keeps none.
  const ScopedLocalMemory wanted = Descriptor(L"O:" + kSomeoneElse);
  PSID wantedOwner = nullptr;
  BOOL defaulted = FALSE;
  ASSERT_TRUE(::GetSecurityDescriptorOwner(wanted.Get(), &wantedOwner, &defaulted));
  std::vector<BYTE> stored(4096);
  DWORD size = 0;
  PSID storedOwner = nullptr;
  ASSERT_TRUE(::GetFileSecurityW(Widen(Path("ZuRa.Updater.journal")).c_str(), OWNER_SECURITY_INFORMATION, stored.data(),
                                 static_cast<DWORD>(stored.size()), &size));
  ASSERT_TRUE(::GetSecurityDescriptorOwner(stored.data(), &storedOwner, &defaulted));
  if (storedOwner == nullptr || !::EqualSid(storedOwner, wantedOwner)) {
    GTEST_SKIP() << "this system keeps no other owner on a file (Wine: every file is the current user's); "
                    "the evaluation of owners is tested on descriptors above";
  }
  const EntryTrust trust = CheckEntryTrust(Path("ZuRa.Updater.journal"));
  EXPECT_EQ(trust.verdict, TrustVerdict::ForeignOwner) << trust.detail;
  EXPECT_EQ(trust.detail, Narrow(kSomeoneElse));
}

TEST_F(PlantedEntries, AContinuedPartEveryoneMayWriteStartsOver) {
  MakeFile(Path("download.part"), 0, "0123456789");
  ASSERT_TRUE(SetSecurity(Path("download.part"), kEveryoneMayWrite, DACL_SECURITY_INFORMATION));
  {
    ContinuedFile part = ContinuedFile::Open(Path("download.part"), 10);
    EXPECT_EQ(part.Size(), 0u);
    part.Write("ours");
  }
  EXPECT_EQ(test::ReadFile(test::PathOf(Path("download.part"))), "ours");
  const EntryTrust trust = CheckEntryTrust(Path("download.part"));
  EXPECT_TRUE(trust.IsTrusted()) << trust.detail;
}

// Windows would hand the folder above's grant on to a folder made there with the usual rights; Wine
// inherits nothing, so there this shows only that the folder's own rights hold.
TEST_F(PlantedEntries, ATrustedFolderTakesNothingFromAFolderAboveThatEveryoneMayWrite) {
  MakeFolder(Path("program"));
  ASSERT_TRUE(SetSecurity(Path("program"), kEveryoneMayWrite, DACL_SECURITY_INFORMATION));
  ASSERT_EQ(CheckEntryTrust(Path("program")).verdict, TrustVerdict::OthersMayWrite);
  ASSERT_EQ(CreateTrustedFolder(Path("program\\staging")), TrustedFolderOutcome::Created);
  const EntryTrust staging = CheckEntryTrust(Path("program\\staging"));
  EXPECT_TRUE(staging.IsTrusted()) << staging.detail;
}

}  // namespace
}  // namespace zura::platform::win32
