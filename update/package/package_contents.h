#pragma once
// The content of a package's entries, decoded from the whole archive as the unpacking decodes
// them: hashed for the manifest when the vendor signs, and held against the manifest when the
// vendor checks a signed package before it goes out.

#include <string>
#include <vector>

#include "platform/crypto.h"
#include "update/package/signed_package.h"
#include "zip/archive_source.h"
#include "zip/entry_decoder.h"
#include "zip/zip_entry.h"

namespace zura::update {

// The SHA-256 of the entry's content. zip::ZipError when it cannot be decoded (its method, damage,
// a bad CRC), std::runtime_error for an encrypted entry, whose content needs a password.
platform::Sha256Digest DigestOfEntryContent(zip::EntryDecoder& decoder, const zip::ZipEntry& entry);

// An entry whose content is not what the manifest says, and why.
struct ContentProblem {
  std::string name;  // as the unpacking decodes it
  std::string reason;
};

// Every entry of the checked package decoded from the source and held against its manifest line;
// empty when all match. Read errors of the source pass through.
std::vector<ContentProblem> CheckPackageContents(const zip::ArchiveSource& source, const SignedPackage& package);

}  // namespace zura::update
