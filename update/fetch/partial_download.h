#pragma once
// Reading only what changed. The whole fleet reads one storage account, which limits requests per
// authorization and shared bandwidth per day, so once the package's tail has checked
// (checked_tail.h), each manifest entry is compared with the installed file it replaces: an entry
// whose installed file has the same size and SHA-256 is copied from it, and only the others are
// read from the storage, their parts joined into few single-range requests. Every entry read is
// checked against the manifest before anything is written.
//
// Whatever of this does not check (the storage answers a range with the whole file, the revision
// is gone, a part read does not match the manifest) ends this path; the caller then downloads the
// whole package instead, once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "storage/cloud_storage.h"
#include "update/fetch/checked_tail.h"
#include "update/fetch/package_pieces.h"
#include "update/fetch/package_ranges.h"
#include "update/package/signed_package.h"

namespace zura::update {

// The partial path cannot be taken, or did not check: download the whole package instead.
class PartialDownloadRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What one more request costs, counted in bytes: a round trip and the service's own time per
// request, about 100 ms on a broadband line of 20 Mbit/s, and one more against the fleet's shared
// rate limit. Parts closer than that are read with the gap between them, which is the cheaper way
// for exactly that cost (bench/partial.sh: for a release whose changed files lie anywhere, gaps of
// 64 KiB, 256 KiB and 1 MiB read 10.0, 11.5 and 28.7 MB in 91, 80 and 49 requests; 256 KiB costs
// the least with a request counted so).
inline constexpr std::uint64_t kRequestCost = 256 * 1024;

// How the parts of changed entries are joined into requests. The limit on requests only guards
// against a package of thousands of tiny changes far apart; the cost below decides before it.
inline constexpr RangeJoining kRangeJoining{.maxGap = kRequestCost, .maxRequests = 256};

// When what is left to read, each request counted at its cost, comes to more than this share of
// the package, the whole of it is downloaded instead: one request, and a download that a later
// run can continue where this one was cut off.
inline constexpr double kMostOfThePackage = 0.75;

struct PartialDownloadPlan {
  // The package's tail, read and checked.
  SignedPackage signedPackage;
  // By an entry's local header offset: the installed file that holds its content already.
  std::map<std::uint64_t, std::string> localCopies;
  // The entries to read from the storage (by their index in the directory), and the ranges that
  // hold them.
  std::vector<std::size_t> entriesToRead;
  std::vector<ByteRange> ranges;
};

// Where the installed file lies that an entry replaces: the entry's path below the program folder
// as it will be once unpacked (and flattened); nothing when no installed file is there.
using InstalledFileOf = std::function<std::optional<std::string>(const std::string& finalRelativePath)>;

// Compares every entry of the checked package with its installed file (same size and SHA-256:
// copied from there) and joins the parts of the others into ranges. breathe runs between blocks
// of the files read.
PartialDownloadPlan PlanPartialDownload(SignedPackage signedPackage, std::string_view packageFileName,
                                        const InstalledFileOf& installedFileOf, const RangeJoining& joining,
                                        const std::function<void()>& breathe);

// The package read in parts: its bytes as read, and what the unpacking copies from installed files.
struct PartialPackage {
  std::unique_ptr<PackagePieces> pieces;
  PartialDownloadPlan plan;
};

// Compares every entry of the checked tail with its installed file, reads the parts of the others
// into piecesPath (which must not exist yet), and checks each entry read against the manifest.
// breathe runs between files and blocks, to keep the window answering. Throws
// PartialDownloadRefused when any of it cannot be done, does not check, or would cost about as
// much as the whole package (the pieces file is then removed); what else breathe throws passes
// through.
PartialPackage DownloadChangedEntries(storage::TCloudStorage& storage, const storage::TCloudItem& item,
                                      const CheckedTail& tail, const InstalledFileOf& installedFileOf,
                                      const std::string& piecesPath, const std::function<void()>& breathe);

}  // namespace zura::update
