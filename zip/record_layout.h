#pragma once
// The fixed parts of a ZIP archive's records, as the reader, the writer and the signed package's
// check all lay them out: the records' signatures, their sizes without names, extra fields and
// comments, and the run of fields that a local header and a central record share.

#include <cstddef>
#include <cstdint>

#include "zip/byte_order.h"
#include "zip/zip_entry.h"

namespace zura::zip {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr std::uint32_t kCentralRecordSignature = 0x02014B50;
inline constexpr std::uint32_t kEndRecordSignature = 0x06054B50;

inline constexpr size_t kLocalHeaderFixedSize = 30;
inline constexpr size_t kCentralRecordFixedSize = 46;
inline constexpr size_t kEndRecordFixedSize = 22;

// What of the shared fields does not go into the entry as it stands: the 32-bit sizes (ZIP64 may
// stand in for them) and the lengths of the name and the extra field that follow the fixed part.
struct SharedFieldsRest {
  std::uint32_t compressed32 = 0;
  std::uint32_t uncompressed32 = 0;
  std::uint16_t nameLength = 0;
  std::uint16_t extraLength = 0;
};

// The fields from the flags to the extra field's length, in the same order in both records, read
// from a cursor standing right after the version needed. The entry takes flags, method, time,
// date, CRC-32 and the 32-bit sizes.
inline SharedFieldsRest ReadSharedFields(ByteCursor& cursor, ZipEntry& entry) {
  entry.flags = cursor.U16();
  entry.method = cursor.U16();
  entry.dosTime = cursor.U16();
  entry.dosDate = cursor.U16();
  entry.crc32 = cursor.U32();
  SharedFieldsRest rest;
  rest.compressed32 = cursor.U32();
  rest.uncompressed32 = cursor.U32();
  rest.nameLength = cursor.U16();
  rest.extraLength = cursor.U16();
  entry.compressedSize = rest.compressed32;
  entry.uncompressedSize = rest.uncompressed32;
  return rest;
}

}  // namespace zura::zip
