#pragma once
// The extra fields of a local header or central record that the reader understands.

#include <cstdint>
#include <string_view>

#include "zip/zip_entry.h"

namespace zura::zip {

struct Extras {
  std::string_view zip64;        // the ZIP64 extended information field's data
  std::string_view unicodePath;  // Info-ZIP's Unicode path field's data
};

Extras ParseExtras(std::string_view extra);

// The ZIP64 field holds, in this order, only the values whose ordinary field is saturated; offset
// may be null where there is none (a local header).
void ApplyZip64(std::string_view zip64, std::uint32_t uncompressed32, std::uint32_t compressed32,
                std::uint32_t offset32, ZipEntry& entry, std::uint64_t* offset);

}  // namespace zura::zip
