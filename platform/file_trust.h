#pragma once
// Whether a file or folder could have been written only by the trusted. The updater runs elevated
// in a folder where ordinary users may create files (the default rights under ProgramData), so
// what it reads back from there (its journal, its backup, its staging folder) may have been
// planted by someone less privileged; it acts on an entry only when nobody else could have
// written it.
//
// The trusted are the owner of the updater's own executable file (whoever may replace the updater
// may do anything it does), the administrators and the system: on Windows the owner of the running
// image, Administrators (S-1-5-32-544), SYSTEM (S-1-5-18) and TrustedInstaller (which owns what
// Windows installs, "Program Files" included); natively the uid owning /proc/self/exe and root.
//
// An entry is trusted when its owner is one of them and nobody else may write it:
// - Windows: no allow entry of its DACL that applies to the entry itself (inherit-only ones do not)
//   grants anyone else a right that changes it (write data or add file, append data or add
//   subfolder, write extended attributes, write attributes, delete child, delete, WRITE_DAC,
//   WRITE_OWNER, generic write, generic all). A NULL DACL grants everything to everyone.
//   CREATOR OWNER and OWNER RIGHTS name the owner, already checked; CREATOR GROUP names the
//   entry's group. Deny entries are not weighed: an entry that needs one to be safe is refused.
// - POSIX: neither the group nor others have a write bit, and a POSIX access ACL, where the file
//   system keeps one, grants write (through its mask) to no other user, no group and not to others.
//
// Paths are core paths. Nothing here throws; the result says what was found.

#include <string>

namespace zura::platform {

class ReadOnlyFile;

enum class TrustVerdict {
  Trusted,         // owned by the trusted, and nobody else may change it
  Missing,         // nothing at the path
  Link,            // a symbolic link, junction or other reparse point: never followed, never trusted
  ForeignOwner,    // owned by someone who is not trusted
  OthersMayWrite,  // its rights let someone who is not trusted change, delete or re-permission it
  Unreadable,      // its owner or rights could not be read
};

struct EntryTrust {
  TrustVerdict verdict = TrustVerdict::Unreadable;
  // For messages only, never to compare: the owner (ForeignOwner), who may write
  // (OthersMayWrite: an account such as "BUILTIN\Users" or "group staff", or "everyone"), or the
  // system's reason (Unreadable). Accounts that have no name are given as their SID or uid.
  std::string detail;

  bool IsTrusted() const { return verdict == TrustVerdict::Trusted; }
};

// The entry at path itself: a link is reported as one, never followed (Windows opens it with
// FILE_FLAG_OPEN_REPARSE_POINT; natively lstat).
EntryTrust CheckEntryTrust(const std::string& path);

// The file that was opened, through its handle: what is checked is what is read, whatever became
// of its name meanwhile. Open it with ReadOnlyFile::OpenNotFollowingLinks so that a link planted
// under its name is not opened in its place.
EntryTrust CheckFileTrust(const ReadOnlyFile& file);

// Why an entry is not trusted, to follow its quoted name in a message: "is owned by DESKTOP\bob",
// "may be changed by BUILTIN\Users", "is a link", "does not exist", "cannot be checked: Access
// is denied". Empty for a trusted entry.
std::string DescribeDistrust(const EntryTrust& trust);

enum class TrustedFolderOutcome {
  Created,
  AlreadyExists,  // something (a file, a folder, a link) is at the path: it was not made by this call
  Failed,         // the folder above is missing, the system refused, ...
};

// Makes a new folder that only the trusted may change, failing when anything exists at the path.
// Windows: a protected DACL (nothing inherited from above) giving Administrators and SYSTEM full
// control, and the creating user too when it is not elevated, inherited by everything created
// inside; the owner is the token's default, Administrators for an elevated administrator.
// Natively: mode 0755 (less the umask).
TrustedFolderOutcome CreateTrustedFolder(const std::string& path);

}  // namespace zura::platform
