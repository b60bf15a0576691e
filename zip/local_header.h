#pragma once
// An entry's local header: the copy of its description that lies right before its data. A reader
// that streams the archive takes an entry from there, the updater takes it from the central
// directory; both must see the same entry, so the decoder holds the one to the other before it
// reads the data.

#include <cstddef>
#include <optional>
#include <string_view>

#include "zip/extra_fields.h"
#include "zip/record_layout.h"
#include "zip/zip_entry.h"

namespace zura::zip {

// The whole header's size (fixed part, name and extra field) from its fixed part; nothing when the
// bytes are too few or do not begin with the local header's signature.
std::optional<size_t> LocalHeaderSize(std::string_view fixedPart);

// The entry as the whole header describes it: flags, method, time, date, CRC-32, sizes (from its
// ZIP64 field where the ordinary ones are saturated) and the stored name; the name is not decoded
// and the offset is left at 0. extras, when given, receives its extra fields (views into header).
ZipEntry ParseLocalHeader(std::string_view header, Extras* extras = nullptr);

// Whether the local header describes the entry as its central record does: the same stored name,
// flags and method, and the same CRC-32 and sizes, which a header followed by a data descriptor
// may leave as zeros.
bool LocalHeaderAgrees(const ZipEntry& local, const ZipEntry& central);

}  // namespace zura::zip
