/*
 * Works out which byte ranges to request for a set of entries. EntryParts gives each entry its
 * span in the file, and JoinRanges merges the chosen spans into fewer requests, at the price of
 * reading the gaps between them.
 */
#include "update/fetch/package_ranges.h"

#include <algorithm>
#include <numeric>

namespace zura::update {

// Sorts indices, not entries, so that the result keeps the order of entries. Offsets 500, 0, 200
// with end 900 give sizes 400, 200, 300.
std::vector<ByteRange> EntryParts(const std::vector<zip::ZipEntry>& entries, std::uint64_t end) {
  std::vector<std::size_t> byOffset(entries.size());
  std::iota(byOffset.begin(), byOffset.end(), 0);
  std::sort(byOffset.begin(), byOffset.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].localHeaderOffset < entries[b].localHeaderOffset;
  });
  std::vector<ByteRange> parts(entries.size());
  for (std::size_t i = 0; i < byOffset.size(); ++i) {
    const std::uint64_t start = entries[byOffset[i]].localHeaderOffset;
    const std::uint64_t next = i + 1 < byOffset.size() ? entries[byOffset[i + 1]].localHeaderOffset : end;
    // A next offset that is equal or lower gives an empty part instead of a wrapped size.
    parts[byOffset[i]] = {start, next > start ? next - start : 0};
  }
  return parts;
}

std::vector<ByteRange> JoinRanges(std::vector<ByteRange> parts, const RangeJoining& joining) {
  std::erase_if(parts, [](const ByteRange& part) { return part.size == 0; });
  std::sort(parts.begin(), parts.end(), [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
  std::vector<ByteRange> ranges;
  for (const ByteRange& part : parts) {
    if (!ranges.empty()) {
      ByteRange& last = ranges.back();
      const std::uint64_t lastEnd = last.offset + last.size;
      if (part.offset <= lastEnd + joining.maxGap) {
        // The maximum keeps the range from shrinking when a part lies wholly inside it.
        last.size = std::max(lastEnd, part.offset + part.size) - last.offset;
        continue;
      }
    }
    ranges.push_back(part);
  }
  // Joining the closest pair each time reads the fewest extra bytes for the requests saved.
  while (joining.maxRequests > 0 && ranges.size() > joining.maxRequests) {
    std::size_t closest = 0;
    std::uint64_t smallestGap = UINT64_MAX;
    for (std::size_t i = 0; i + 1 < ranges.size(); ++i) {
      const std::uint64_t gap = ranges[i + 1].offset - (ranges[i].offset + ranges[i].size);
      if (gap < smallestGap) {
        smallestGap = gap;
        closest = i;
      }
    }
    ranges[closest].size = ranges[closest + 1].offset + ranges[closest + 1].size - ranges[closest].offset;
    ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(closest) + 1);
  }
  return ranges;
}

std::uint64_t TotalSize(const std::vector<ByteRange>& ranges) {
  std::uint64_t total = 0;
  for (const ByteRange& range : ranges) total += range.size;
  return total;
}

}  // namespace zura::update
