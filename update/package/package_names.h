#pragma once
// The names a signed package may give its entries: names that every Windows machine writes exactly
// as the manifest lists them, each at its own place. Windows drops the dots and spaces at the end of
// a name ("ZuRa.Updater.exe." opens the updater's own file, which no other check would see), opens
// a device for "CON" or "nul.txt", takes "Readme.txt" and "README.TXT" for one file, and reads the
// bytes of a name in the OEM code page as each machine's own code page says. The vendor's signing
// tool refuses such a package, and the updater refuses a signed manifest that lists one, so both
// decide alike on every system.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "update/package/package_manifest.h"

namespace zura::update {

// The longest stored name of an entry, in bytes: a path far beyond Windows' usual 260 characters,
// and a bound on what one record of the central directory holds besides its extra fields.
inline constexpr size_t kPackageEntryNameMaxSize = 512;

// Why the entries cannot have these names in a signed package, naming the first such entry; nothing
// when they can:
// - a stored name of 1 to kPackageEntryNameMaxSize bytes; in the OEM code page, ASCII alone (every
//   OEM code page reads ASCII alike, and nothing else);
// - its parts, separated by "/" or "\" (a folder's name may end in one), each a name Windows keeps
//   as it is (platform::IsPlainWindowsName): no empty part, no "." or "..", no trailing dot or
//   space, no device name, no control character;
// - not the manifest's own name, nor a folder of that name, in any case;
// - no two entries at one path, no file where another entry needs a folder, and no two names in one
//   folder that differ only in case (as Windows compares names: platform::CompareWindowsNames).
std::optional<std::string> RefusedPackageNames(const std::vector<ManifestEntry>& entries);

}  // namespace zura::update
