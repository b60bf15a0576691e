// libFuzzer target: arbitrary bytes as a package's manifest. The manifest has one spelling, so
// whatever the parser accepts must be written back byte for byte, and read back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "update/package/package_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<zura::update::PackageManifest> manifest = zura::update::ParsePackageManifest(text);
  if (!manifest) return 0;
  const std::string written = zura::update::FormatPackageManifest(*manifest);
  if (written != text) std::abort();
  if (zura::update::ParsePackageManifest(written) != manifest) std::abort();
  return 0;
}
