#pragma once
// What the caller knows of an archive's entries before they are unpacked, from a source it trusts
// more than the archive's own directory (the package's signed manifest). The unpacking holds every
// entry to it, so an entry is written only under the name, with the attributes and time, and with
// the content that source gave.

#include <cstdint>
#include <string>

#include "platform/crypto.h"
#include "zip/zip_entry.h"

namespace zura::zip {

struct ExpectedEntry {
  std::string name;  // as the unpacking decodes it: UTF-8 with "\" separators
  std::uint64_t size = 0;
  std::uint32_t dosAttributes = 0;
  std::uint16_t dosDate = 0;
  std::uint16_t dosTime = 0;
  platform::Sha256Digest sha256{};  // of the entry's content
};

// Whether the directory describes the entry as expected: name, size, attributes, date and time.
// The content is checked as it is unpacked.
inline bool DescribesExpectedEntry(const ZipEntry& entry, const ExpectedEntry& expected) {
  return entry.name == expected.name && entry.uncompressedSize == expected.size &&
         entry.DosAttributes() == expected.dosAttributes && entry.dosDate == expected.dosDate &&
         entry.dosTime == expected.dosTime;
}

}  // namespace zura::zip
