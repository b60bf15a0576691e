#pragma once
// Which parts of a package on the storage to read when only some of its entries are needed: each
// entry's bytes run from its local header to the next local header in the file (its data and any
// data descriptor included), and the parts of neighbouring entries are joined into few requests,
// since every request costs a round trip and counts against the fleet's shared rate limit, while a
// small gap read along costs little.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "update/package/signed_package.h"
#include "zip/zip_entry.h"

namespace zura::update {

// Every entry's part of the file, by the entries' index: from its local header to the next local
// header in file order, the last one to end, where the manifest's local header begins.
std::vector<ByteRange> EntryParts(const std::vector<zip::ZipEntry>& entries, std::uint64_t end);

// How ranges are joined: parts less than maxGap apart are read as one; then, while more than
// maxRequests remain, the two that are closest are joined.
struct RangeJoining {
  std::uint64_t maxGap = 0;
  std::size_t maxRequests = 0;
};

// The ranges to read for the given parts, in file order, each read by one request.
std::vector<ByteRange> JoinRanges(std::vector<ByteRange> parts, const RangeJoining& joining);

std::uint64_t TotalSize(const std::vector<ByteRange>& ranges);

}  // namespace zura::update
