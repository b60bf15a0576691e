#pragma once
// Finding the entries of an archive: from its central directory (ZIP64 included), or, when that
// is missing or unreadable, by scanning the file for local entry headers.

#include <vector>

#include "zip/archive_source.h"
#include "zip/zip_entry.h"

namespace zura::zip {

// The entries in the central directory's order, or in file order when the file was scanned.
// ZipError 35 when the file holds no entry at all. Read errors of the source pass through.
std::vector<ZipEntry> ReadDirectory(const ArchiveSource& source);

// Turns a stored name into the core's form: UTF-8 (from the OEM code page unless it is marked
// UTF-8) with "\" separators.
std::string DecodeEntryName(const std::string& rawName, bool isUtf8);

}  // namespace zura::zip
