#pragma once
// Fetching the package for the staging folder, while the installed program keeps running: the
// signed tail first, checked before anything is read in bulk; then only the entries that changed
// when that pays, or else the whole package (continued where a cut-off download of the same
// revision stopped). Where the service cannot give the tail on its own, the whole package is
// downloaded and checked as a whole. Either way the package is read one way: the entries the
// unpacking gets are those the signature check read from the very bytes it unpacks.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/file.h"
#include "storage/cloud_storage.h"
#include "update/fetch/partial_download.h"
#include "update/package/signed_package.h"
#include "zip/archive_source.h"

namespace zura::update {

// The package as it will be unpacked.
class FetchedPackage {
 public:
  FetchedPackage(const FetchedPackage&) = delete;
  FetchedPackage& operator=(const FetchedPackage&) = delete;
  FetchedPackage(FetchedPackage&&) = default;
  FetchedPackage& operator=(FetchedPackage&&) = default;
  ~FetchedPackage() = default;

  // The whole package downloaded, held open; a signed one checked from these bytes.
  static FetchedPackage Whole(platform::ReadOnlyFile file, std::optional<SignedPackage> signedPackage);
  // The parts that changed, and the installed files that hold the rest.
  static FetchedPackage Partial(PartialPackage partial);

  const zip::ArchiveSource& Source() const { return *source_; }
  // Nothing for a build that was made to accept unsigned packages.
  const SignedPackage* Signed() const { return signedPackage_ ? &*signedPackage_ : nullptr; }
  // By an entry's local header offset: the installed file that holds its content already.
  const std::map<std::uint64_t, std::string>& LocalCopies() const { return localCopies_; }
  bool IsPartial() const { return pieces_ != nullptr; }

 private:
  FetchedPackage() = default;

  std::unique_ptr<platform::ReadOnlyFile> file_;
  std::unique_ptr<PackagePieces> pieces_;
  std::unique_ptr<zip::ArchiveSource> ownSource_;
  const zip::ArchiveSource* source_ = nullptr;
  std::optional<SignedPackage> signedPackage_;
  std::map<std::uint64_t, std::string> localCopies_;
};

struct FetchRequest {
  storage::TCloudStorage& storage;
  const storage::TCloudItem& item;
  // Empty in a build made to accept unsigned packages: nothing is checked then.
  std::string publicKey;
  PackageRelease release;
  // Where the installed copy of an entry lies.
  InstalledFileOf installedFileOf;
  // The package file (the whole download, or the parts read), and the part a whole download keeps
  // across runs until it is complete.
  std::string packagePath;
  std::string keptPartPath;
  // The whole package even where the changed entries alone would do: the second try, after
  // entries taken from the parts read or from installed files did not unpack.
  bool wholeOnly = false;
  // Between blocks and files, to keep the window answering.
  std::function<void()> breathe;
};

// Throws PackageSignatureError when the package is refused (from its tail, before any bulk
// download, wherever the service gives the tail on its own), and the storage's or the file
// system's errors when the package cannot be fetched; the package file is then removed, and a
// whole download's part is kept for the next run.
FetchedPackage FetchPackage(const FetchRequest& request);

}  // namespace zura::update
