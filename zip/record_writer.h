#pragma once
// The records of a ZIP archive written out, for the one entry the vendor's signing tool adds to a
// package (its manifest) and the end record after it. The reader needs none of this.

#include <cstdint>
#include <string>
#include <string_view>

#include "zip/record_layout.h"

namespace zura::zip {

std::uint32_t Crc32(std::string_view bytes);

// An entry stored as it is (method 0), unencrypted, without extra fields or comment.
struct StoredEntry {
  std::string_view name;  // the stored name bytes
  std::string_view data;
  std::uint16_t dosDate = 0;
  std::uint16_t dosTime = 0;
  std::uint32_t externalAttributes = 0;
  std::uint32_t localHeaderOffset = 0;  // where its local header will lie
};

// The local header that goes right before the entry's data.
std::string LocalHeaderOf(const StoredEntry& entry);
// Its record in the central directory.
std::string CentralRecordOf(const StoredEntry& entry);
// The end record of an archive without ZIP64 records, with its comment (at most 65,535 bytes).
std::string EndRecordOf(std::uint16_t entryCount, std::uint32_t directorySize, std::uint32_t directoryOffset,
                        std::string_view comment);

}  // namespace zura::zip
