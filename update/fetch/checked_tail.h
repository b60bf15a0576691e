#pragma once
// The first thing read of a package: its tail (the signed manifest, the central directory and the
// end record with the signature), by HTTP Range at the listed revision, and checked there. A
// package that whoever can write the storage put up, but the vendor did not sign for this
// release, is refused from these few hundred kilobytes: nothing of it is downloaded in bulk, and
// the installation and the running program are never touched because of it.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "storage/cloud_storage.h"
#include "update/package/signed_package.h"

namespace zura::update {

// How many bytes of the package's end are read first: more than the end record and its comment,
// and in a package of a few thousand entries also the central directory and the manifest.
inline constexpr std::uint64_t kTailRead = 256 * 1024;

// The service cannot give the package's tail on its own (it answers ranges with the whole item,
// the listing names no revision, the client reads no ranges, the revision is gone, the line
// broke): the package can only be checked once it is downloaded whole.
class TailUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A tail whose signature checked for the expected release.
struct CheckedTail {
  SignedPackage signedPackage;
  // The package's last bytes as read: [packageSize - bytes.size(), packageSize).
  std::string bytes;
};

// Reads the listed item's tail and checks it (CheckSignedPackage's rules, the release included).
// Throws PackageSignatureError when the tail refuses the package, also when it is not the tail of
// a signed package at all or reaches further back than a signed package may (kSignedPackageTailMaxSize),
// and TailUnavailable when it cannot be read.
CheckedTail ReadCheckedTail(storage::TCloudStorage& storage, const storage::TCloudItem& item,
                            std::string_view publicKey, const PackageRelease& release);

// The package's last bytes in memory, read as the package: every byte before them reads as zero,
// so anything decoded from there fails its check.
class TailSource final : public zip::ArchiveSource {
 public:
  TailSource(const std::string& tail, std::uint64_t packageSize);
  std::uint64_t Size() const override { return size_; }
  size_t ReadAt(std::uint64_t offset, void* buffer, size_t size) const override;

 private:
  const std::string& tail_;
  std::uint64_t size_;
  std::uint64_t start_;
};

}  // namespace zura::update
