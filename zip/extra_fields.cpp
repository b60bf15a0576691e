/*
 * Walks an extra field's blocks, each an id, a size and that many bytes, and widens saturated
 * 32-bit values from the ZIP64 one.
 */
#include "zip/extra_fields.h"

#include "zip/byte_order.h"

namespace zura::zip {

namespace {

constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kUnicodePathExtraId = 0x7075;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;

}  // namespace

Extras ParseExtras(std::string_view extra) {
  Extras found;
  ByteCursor cursor(extra);
  while (cursor.Remaining() >= 4) {
    const std::uint16_t id = cursor.U16();
    const std::uint16_t size = cursor.U16();
    // A block claiming more than is left ends the walk; fields found before it are kept.
    if (cursor.Remaining() < size) break;
    const std::string_view data = cursor.Bytes(size);
    if (id == kZip64ExtraId) found.zip64 = data;
    if (id == kUnicodePathExtraId) found.unicodePath = data;
  }
  return found;
}

void ApplyZip64(std::string_view zip64, std::uint32_t uncompressed32, std::uint32_t compressed32,
                std::uint32_t offset32, ZipEntry& entry, std::uint64_t* offset) {
  ByteCursor cursor(zip64);
  // Values are read only when saturated, so if compressed32 alone is, the first 8 bytes are the
  // compressed size. Too few bytes leave the 32-bit value in place.
  if (uncompressed32 == kMax32 && cursor.Remaining() >= 8) entry.uncompressedSize = cursor.U64();
  if (compressed32 == kMax32 && cursor.Remaining() >= 8) entry.compressedSize = cursor.U64();
  if (offset != nullptr && offset32 == kMax32 && cursor.Remaining() >= 8) *offset = cursor.U64();
}

}  // namespace zura::zip
