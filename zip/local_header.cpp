/*
 * Measures, parses and compares local headers: LocalHeaderSize tells from the fixed part how many
 * bytes ParseLocalHeader needs, and LocalHeaderAgrees holds the parsed entry to its central
 * record.
 */
#include "zip/local_header.h"

namespace zura::zip {

namespace {

// A field of a header that defers it to the data descriptor: zero there, or already the value.
template <typename Value>
bool DeferredOrEqual(Value local, Value central, bool deferred) {
  // A nonzero value must match even when deferred.
  return local == central || (deferred && local == 0);
}

}  // namespace

std::optional<size_t> LocalHeaderSize(std::string_view fixedPart) {
  if (fixedPart.size() < kLocalHeaderFixedSize) return std::nullopt;
  ByteCursor cursor(fixedPart);
  if (cursor.U32() != kLocalHeaderSignature) return std::nullopt;
  // From version needed through the uncompressed size; with the signature that makes 26 bytes,
  // where the name's length stands.
  cursor.Skip(22);
  const std::uint16_t nameLength = cursor.U16();
  const std::uint16_t extraLength = cursor.U16();
  // A name of 8 bytes and an extra field of 20 give 30 + 8 + 20 = 58.
  return kLocalHeaderFixedSize + nameLength + extraLength;
}

ZipEntry ParseLocalHeader(std::string_view header, Extras* extras) {
  // The signature is skipped, not compared; LocalHeaderSize does that.
  ByteCursor cursor(header);
  cursor.Skip(6);  // signature, version needed
  ZipEntry entry;
  const SharedFieldsRest rest = ReadSharedFields(cursor, entry);
  entry.rawName = std::string(cursor.Bytes(rest.nameLength));
  const Extras found = ParseExtras(cursor.Bytes(rest.extraLength));
  // Runs after ReadSharedFields, whose 32-bit sizes it overwrites where they are saturated.
  ApplyZip64(found.zip64, rest.uncompressed32, rest.compressed32, 0, entry, nullptr);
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
