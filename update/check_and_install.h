#pragma once
// The whole check-and-install pass, and its middle: the package downloaded into the program folder
// and unpacked there. The update runs under a journal: a download that fails, an unpacking that
// ends with an error, an Abort to the entry failure question, or "X" rolls it back, and so does
// the next start when the process was cut off, so that the folder is either fully old or fully
// new.

#include <optional>
#include <string>

#include "update/check_and_install_pass.h"
#include "update/transaction/update_transaction.h"
#include "zip/unpack.h"

namespace zura {

// Version check, and when an update is due: backup, download and unpacking, finishing.
void RunCheckAndInstall(TUpdateHost& host, TCheckAndInstallPass& pass);

// Downloads the package item into the program folder, checks its signature against publicKey and
// the release its listed name carries (no check for an empty key), tells the journal the names it
// is about to add, unpacks it there through the handle it was checked with, each entry held to the
// signed manifest and the manifest itself left in the package, then deletes the package file. The
// unpacking's account of every entry; nothing when the update must be rolled back (the user has
// been told why).
std::optional<zip::UnpackResult> DownloadAndUnpackPackage(TUpdateHost& host, TCheckAndInstallPass& pass,
                                                          const std::string& publicKey,
                                                          UpdateTransaction& transaction);

}  // namespace zura
