#pragma once
// Builds ZIP archives byte by byte, so the tests can make exactly the archive a case needs: bad
// CRCs, unknown methods, data descriptors, traditional encryption, ZIP64 records, junk around the
// archive, a missing central directory.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zura::test {

struct FixtureEntry {
  std::string name;  // the stored name bytes, "/" separated
  std::string content;
  std::uint16_t method = 8;     // 0 stored, 8 deflated; any other value stores rawData
  std::uint16_t extraFlags = 0;  // for example 0x0800 (UTF-8 name), 0x0040 (strong encryption)
  std::uint32_t externalAttributes = 0x20;
  std::uint16_t dosDate = (45 << 9) | (6 << 5) | 15;  // 2025-06-15
  std::uint16_t dosTime = (13 << 11) | (37 << 5) | 21;  // 13:37:42
  std::optional<std::string> password;  // traditional PKWARE encryption
  bool dataDescriptor = false;
  bool descriptorSignature = true;
  bool zip64 = false;  // sizes and offset in a ZIP64 extra field
  std::optional<std::uint32_t> crc;                // stored instead of the real CRC-32
  std::optional<std::uint64_t> uncompressedSize;   // declared instead of the real size
  std::optional<std::string> rawData;              // the stored bytes, for methods we cannot make
  std::string extra;  // extra fields of the local header and the central record, after any ZIP64 one
};

struct ArchiveOptions {
  std::string prefix;  // junk before the archive (a stub)
  std::string suffix;  // junk after the end record
  bool centralDirectory = true;
  bool zip64End = false;  // ZIP64 end record and locator, with saturated ordinary fields
};

std::string BuildZip(const std::vector<FixtureEntry>& entries, const ArchiveOptions& options = {});

// Info-ZIP's Unicode path extra field that names an entry whose stored name is storedName.
std::string UnicodePathExtra(const std::string& storedName, const std::string& utf8Name);

// Raw deflate of the bytes, as a ZIP entry stores them.
std::string Deflate(const std::string& bytes);
std::uint32_t Crc32(const std::string& bytes);

}  // namespace zura::test
