#pragma once
// The package's manifest: the list of its entries with the SHA-256 of each one's content, signed
// by the vendor, so that every entry can be checked on its own, however its bytes arrived (the
// whole package downloaded, only the changed entries fetched by range, or an installed file known
// to be unchanged).
//
// It travels in the package as one stored entry at the archive's root, kPackageManifestName, whose
// local entry is the last one, right before the central directory, and whose central record is
// the directory's last. Its text is ASCII, lines ended by LF alone:
//
//   ZuRa manifest 1
//   SHA256 SIZE ATTRIBUTES DATE-TIME ENCODING NAME
//   ...
//
// one line per other entry of the archive, in the central directory's order, folders included:
// - SHA256: the SHA-256 of the entry's content, 64 lower-case hex digits (a folder's is that of
//   no bytes);
// - SIZE: its uncompressed size, decimal, without leading zeros;
// - ATTRIBUTES: the DOS attribute bits the unpacking gives it (the external attributes' low
//   byte), 2 lower-case hex digits;
// - DATE-TIME: the DOS date and time the unpacking gives it, field by field as stored,
//   "YYYY-MM-DDThh:mm:ss" (year 1980 to 2107, month 0 to 15, day 0 to 31, hour 0 to 31, minute 0
//   to 63, an even second 0 to 62: whatever the two 16-bit words hold, so the text says exactly
//   what the directory must say);
// - ENCODING: how the unpacking reads the name's bytes: "utf-8", or "oem" (the OEM code page);
// - NAME: the name's bytes as stored, to the end of the line: every byte from space to "~" as it
//   is except "%", and "%" with two upper-case hex digits for "%", control bytes, DEL and bytes
//   from 0x80 (so "%25", "%0A", "%C3%BC"), never for another byte. Not empty, and never the
//   manifest's own name.
// Nothing else: no blank line, no CR, one spelling of each manifest. At most
// kPackageManifestMaxEntries lines of entries and kPackageManifestMaxSize bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto.h"

namespace zura::update {

inline constexpr std::string_view kPackageManifestName = "ZuRa.Updater.manifest";
inline constexpr std::string_view kPackageManifestFirstLine = "ZuRa manifest 1";
// A ZIP archive without ZIP64 records holds 65,535 entries, the manifest one of them.
inline constexpr size_t kPackageManifestMaxEntries = 65534;
// Far more than 65,534 lines of ordinary names take; the updater holds the manifest in memory.
inline constexpr size_t kPackageManifestMaxSize = size_t{16} << 20;

// How the unpacking turns an entry's stored name into the name it writes.
enum class NameEncoding { Utf8, Oem };

struct ManifestEntry {
  std::string storedName;
  NameEncoding nameEncoding = NameEncoding::Oem;
  std::uint64_t size = 0;
  platform::Sha256Digest sha256{};
  std::uint8_t dosAttributes = 0;
  std::uint16_t dosDate = 0;
  std::uint16_t dosTime = 0;
  bool operator==(const ManifestEntry&) const = default;
};

struct PackageManifest {
  std::vector<ManifestEntry> entries;
  bool operator==(const PackageManifest&) const = default;
};

// The manifest's text. Throws std::invalid_argument for what the format cannot hold: an empty
// name, the manifest's own name, too many entries or too long a text.
std::string FormatPackageManifest(const PackageManifest& manifest);

// The manifest, or nothing when the text is not one in exactly the form above: one bad line
// refuses the whole of it. The text is input like any download, signed or not.
std::optional<PackageManifest> ParsePackageManifest(std::string_view text);

}  // namespace zura::update
