#include "zip/local_header.h"

#include "zip/byte_order.h"

namespace zura::zip {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034B50;

// A field of a header that defers it to the data descriptor: zero there, or already the value.
template <typename Value>
bool DeferredOrEqual(Value local, Value central, bool deferred) {
  return local == central || (deferred && local == 0);
}

}  // namespace

std::optional<size_t> LocalHeaderSize(std::string_view fixedPart) {
  if (fixedPart.size() < kLocalHeaderFixedPart) return std::nullopt;
  ByteCursor cursor(fixedPart);
  if (cursor.U32() != kLocalSignature) return std::nullopt;
  cursor.Skip(22);
  const std::uint16_t nameLength = cursor.U16();
  const std::uint16_t extraLength = cursor.U16();
  return kLocalHeaderFixedPart + nameLength + extraLength;
}

ZipEntry ParseLocalHeader(std::string_view header, Extras* extras) {
  ByteCursor cursor(header);
  cursor.Skip(6);  // signature, version needed
  ZipEntry entry;
  entry.flags = cursor.U16();
  entry.method = cursor.U16();
  entry.dosTime = cursor.U16();
  entry.dosDate = cursor.U16();
  entry.crc32 = cursor.U32();
  const std::uint32_t compressed32 = cursor.U32();
  const std::uint32_t uncompressed32 = cursor.U32();
  const std::uint16_t nameLength = cursor.U16();
  const std::uint16_t extraLength = cursor.U16();
  entry.rawName = std::string(cursor.Bytes(nameLength));
  const Extras found = ParseExtras(cursor.Bytes(extraLength));
  entry.compressedSize = compressed32;
  entry.uncompressedSize = uncompressed32;
  ApplyZip64(found.zip64, uncompressed32, compressed32, 0, entry, nullptr);
  if (extras != nullptr) *extras = found;
  return entry;
}

bool LocalHeaderAgrees(const ZipEntry& local, const ZipEntry& central) {
  const bool deferred = (local.flags & flag::kDataDescriptor) != 0;
  return local.rawName == central.rawName && local.flags == central.flags && local.method == central.method &&
         DeferredOrEqual(local.crc32, central.crc32, deferred) &&
         DeferredOrEqual(local.compressedSize, central.compressedSize, deferred) &&
         DeferredOrEqual(local.uncompressedSize, central.uncompressedSize, deferred);
}

}  // namespace zura::zip
