#pragma once
// An entry's content taken from a local file instead of the archive: a file of the installed
// version that the caller knows to be unchanged in the package, so its bytes need not be fetched.

#include <string>

#include "zip/entry_decoder.h"
#include "zip/zip_entry.h"

namespace zura::zip {

// Hands the file's content to the sink as decoding the entry would: never more than the entry's
// declared size, and ZipError 8 when the content's size or CRC-32 is not the entry's, so a copy
// that changed since fails like a damaged entry. ZipError 12 when there is no file at path, 8 with
// the system's reason when it cannot be read.
void CopyLocalContent(const std::string& path, const ZipEntry& entry, EntrySink& sink);

}  // namespace zura::zip
