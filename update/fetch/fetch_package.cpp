#include "update/fetch/fetch_package.h"

#include "platform/fs.h"
#include "storage/kept_part.h"

namespace zura::update {

FetchedPackage FetchedPackage::Whole(platform::ReadOnlyFile file, std::optional<SignedPackage> signedPackage) {
  FetchedPackage package;
  package.file_ = std::make_unique<platform::ReadOnlyFile>(std::move(file));
  package.ownSource_ = std::make_unique<zip::OpenFileSource>(*package.file_);
  package.source_ = package.ownSource_.get();
  package.signedPackage_ = std::move(signedPackage);
  return package;
}

FetchedPackage FetchedPackage::Partial(PartialPackage partial) {
  FetchedPackage package;
  package.pieces_ = std::move(partial.pieces);
  package.source_ = &package.pieces_->Source();
  package.signedPackage_ = std::move(partial.plan.signedPackage);
  package.localCopies_ = std::move(partial.plan.localCopies);
  return package;
}

namespace {

// The tail, checked; nothing when the service cannot give it on its own.
std::optional<CheckedTail> TailFirst(const FetchRequest& request) {
  if (request.publicKey.empty()) return std::nullopt;
  try {
    return ReadCheckedTail(request.storage, request.item, request.publicKey, request.release);
  } catch (const TailUnavailable&) {
    return std::nullopt;
  }
}

FetchedPackage DownloadWhole(const FetchRequest& request) {
  try {
    // Cut off by a kill, a logoff or a power cut, the download is continued by the next run.
    request.storage.Download(request.item, request.packagePath, request.keptPartPath);
    std::optional<platform::ReadOnlyFile> file = platform::ReadOnlyFile::Open(request.packagePath);
    if (!file) throw platform::FileError("File \"" + request.packagePath + "\" not found");
    std::optional<SignedPackage> signedPackage;
    if (!request.publicKey.empty()) {
      // Checked again from the bytes that are unpacked: the tail read first may belong to a
      // revision that was replaced since.
      signedPackage = VerifySignedPackage(zip::OpenFileSource(*file), request.packagePath, request.publicKey,
                                          request.release);
    }
    return FetchedPackage::Whole(std::move(*file), std::move(signedPackage));
  } catch (...) {
    platform::DeleteSingleFile(request.packagePath);
    throw;
  }
}

}  // namespace

FetchedPackage FetchPackage(const FetchRequest& request) {
  std::optional<CheckedTail> tail = TailFirst(request);
  // A whole download of this very revision, cut off in an earlier run, costs less to continue than
  // the changed entries cost to read.
  const bool continuing = storage::KeptPartNamesItem(request.keptPartPath, request.item);
  if (tail && !request.wholeOnly && !continuing) {
    try {
      return FetchedPackage::Partial(DownloadChangedEntries(request.storage, request.item, *tail,
                                                            request.installedFileOf, request.packagePath,
                                                            request.breathe));
    } catch (const PartialDownloadRefused&) {
    }
  }
  return DownloadWhole(request);
}

}  // namespace zura::update
