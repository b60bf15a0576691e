#pragma once
// Finding the entries of an archive: from its central directory (ZIP64 included), or, when that
// is missing or unreadable, by scanning the file for local entry headers.

#include <cstdint>
#include <optional>
#include <vector>

#include "zip/archive_source.h"
#include "zip/zip_entry.h"

namespace zura::zip {

// The most entries the reader takes from one archive, whether its directory lists them or a scan
// finds them: four times what a signed package may hold (ZIP64 archives may pass 65,535), and few
// enough that what the reader holds for a hostile file stays within its bytes and a few tens of MiB.
inline constexpr size_t kMaxArchiveEntries = size_t{1} << 18;

// The entries in the central directory's order, or in file order when the file was scanned.
// ZipError 35 when the file holds no entry at all, or more than kMaxArchiveEntries. The directory is
// read piece by piece: what is allocated follows the records found, whatever sizes the end record
// declares. Read errors of the source pass through.
std::vector<ZipEntry> ReadDirectory(const ArchiveSource& source);

// A central directory and where it lies, for callers that hold an archive to an exact form (a
// signed package) and must see what ReadDirectory looks past.
struct CentralDirectory {
  std::uint64_t offset = 0;  // where its first record lies in the file
  std::uint64_t end = 0;     // where it ends: at the end record, or at the ZIP64 end record
  bool zip64 = false;        // found through a ZIP64 end record
  bool shifted = false;      // its offsets are not the file's: junk before the archive, or a wrong size
  bool whole = false;        // its records fill it to its end, with nothing else between them
  std::uint64_t lastRecordOffset = 0;  // where its last record begins in the file
  std::vector<ZipEntry> entries;
};

// The directory that the end record at endRecordOffset describes, read as ReadDirectory reads it.
// Nothing when there is no end record or its directory cannot be read. Read errors pass through.
std::optional<CentralDirectory> ReadCentralDirectoryAt(const ArchiveSource& source, std::uint64_t endRecordOffset);

// Turns a stored name into the core's form: UTF-8 (from the OEM code page unless it is marked
// UTF-8) with "\" separators.
std::string DecodeEntryName(const std::string& rawName, bool isUtf8);

}  // namespace zura::zip
