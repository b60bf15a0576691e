#include "zip/record_writer.h"

#include <zlib.h>

namespace zura::zip {

namespace {

constexpr std::uint16_t kVersionNeededStored = 10;
// Made on MS-DOS (host 0) by version 2.0: the external attributes' low byte is read as DOS bits.
constexpr std::uint16_t kVersionMadeBy = 20;

void Put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}
void Put32(std::string& out, std::uint32_t value) {
  Put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  Put16(out, static_cast<std::uint16_t>(value >> 16));
}

// The fields a local header and a central record share, from "version needed" to the extra
// field's length.
std::string CommonFields(const StoredEntry& entry) {
  std::string fields;
  const auto size = static_cast<std::uint32_t>(entry.data.size());
  Put16(fields, kVersionNeededStored);
  Put16(fields, 0);  // flags
  Put16(fields, 0);  // method: stored
  Put16(fields, entry.dosTime);
  Put16(fields, entry.dosDate);
  Put32(fields, Crc32(entry.data));
  Put32(fields, size);  // compressed
  Put32(fields, size);  // uncompressed
  Put16(fields, static_cast<std::uint16_t>(entry.name.size()));
  Put16(fields, 0);  // extra field
  return fields;
}

}  // namespace

std::uint32_t Crc32(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

std::string LocalHeaderOf(const StoredEntry& entry) {
  std::string header("PK\x03\x04", 4);
  header += CommonFields(entry);
  header += entry.name;
  return header;
}

std::string CentralRecordOf(const StoredEntry& entry) {
  std::string record("PK\x01\x02", 4);
  Put16(record, kVersionMadeBy);
  record += CommonFields(entry);
  Put16(record, 0);  // comment
  Put16(record, 0);  // disk number
  Put16(record, 0);  // internal attributes
  Put32(record, entry.externalAttributes);
  Put32(record, entry.localHeaderOffset);
  record += entry.name;
  return record;
}

std::string EndRecordOf(std::uint16_t entryCount, std::uint32_t directorySize, std::uint32_t directoryOffset,
                        std::string_view comment) {
  std::string record("PK\x05\x06", 4);
  Put16(record, 0);  // this disk
  Put16(record, 0);  // the directory's disk
  Put16(record, entryCount);
  Put16(record, entryCount);
  Put32(record, directorySize);
  Put32(record, directoryOffset);
  Put16(record, static_cast<std::uint16_t>(comment.size()));
  record += comment;
  return record;
}

}  // namespace zura::zip
