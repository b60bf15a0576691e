#pragma once
// One entry of an archive as its directory describes it.

#include <cstdint>
#include <string>

namespace zura::zip {

namespace method {
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kDeflate64 = 9;
constexpr std::uint16_t kAes = 99;
}  // namespace method

namespace flag {
constexpr std::uint16_t kEncrypted = 0x0001;
constexpr std::uint16_t kDataDescriptor = 0x0008;
constexpr std::uint16_t kStrongEncryption = 0x0040;
constexpr std::uint16_t kUtf8Name = 0x0800;
// The central directory is encrypted and its local headers hold masked values.
constexpr std::uint16_t kMaskedHeaders = 0x2000;
}  // namespace flag

struct ZipEntry {
  // The name as stored, and decoded: UTF-8 with "\" separators.
  std::string rawName;
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dosTime = 0;
  std::uint16_t dosDate = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t externalAttributes = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  // Where the entry's local header starts in the file (junk before the archive accounted for).
  std::uint64_t localHeaderOffset = 0;

  bool IsEncrypted() const { return (flags & flag::kEncrypted) != 0; }
  // A folder entry: the directory attribute, or a name that ends in a separator.
  bool IsFolder() const { return (externalAttributes & 0x10) != 0 || (!name.empty() && name.back() == '\\'); }
  // The DOS attribute bits of the external attributes (their low byte on every host).
  std::uint32_t DosAttributes() const { return externalAttributes & 0xFF; }
};

}  // namespace zura::zip
