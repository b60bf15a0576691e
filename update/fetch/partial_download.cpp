/*
 * Builds a package from changed entries read from the storage and unchanged ones already
 * installed. PlanPartialDownload hashes installed files to sort the entries into these two groups;
 * DownloadChangedEntries drops what the tail already covers, weighs the cost, and reads the rest
 * into a PackagePieces. PartialDownload does the reading and afterwards decodes and hashes each
 * fetched entry. Storage, file and decoding errors on the way become PartialDownloadRefused, which
 * tells the caller to fall back to the whole package.
 */
#include "update/fetch/partial_download.h"

#include <algorithm>
#include <vector>

#include "platform/crypto.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "update/package/package_layout.h"
#include "zip/entry_decoder.h"
#include "zip/expected_entry.h"
#include "zip/zip_error.h"

namespace zura::update {

namespace {

constexpr size_t kHashBlock = 1024 * 1024;

// Hashes decoded bytes as they pass and keeps none of them, so checking a large entry does not
// need memory for its content. It holds breathe by reference, which must outlive the sink.
class HashingSink final : public zip::EntrySink {
 public:
  explicit HashingSink(const std::function<void()>& breathe) : breathe_(breathe) {}
  void Write(const unsigned char* data, size_t size) override {
    hash_.Update(std::string_view(reinterpret_cast<const char*>(data), size));
    if (breathe_) breathe_();
  }
  platform::Sha256Digest Finish() { return hash_.Finish(); }

 private:
  platform::Sha256 hash_;
  const std::function<void()>& breathe_;
};

// Whether the installed file at path holds exactly this content: same size, same SHA-256. A file
// that cannot be read is one to fetch.
bool HoldsContent(const std::string& path, const zip::ExpectedEntry& expected, const std::function<void()>& breathe) {
  try {
    const std::optional<platform::ReadOnlyFile> file = platform::ReadOnlyFile::Open(path);
    // Comparing sizes first spares reading and hashing a file that cannot match.
    if (!file || file->Size() != expected.size) return false;
    platform::Sha256 hash;
    // At least one byte, so that the buffer of an empty file is still valid, and at most
    // kHashBlock, which also bounds the work between two calls of breathe.
    std::vector<char> buffer(static_cast<size_t>(std::min<std::uint64_t>(kHashBlock, std::max<std::uint64_t>(1, file->Size()))));
    for (std::uint64_t offset = 0; offset < file->Size();) {
      const size_t got = file->ReadAt(offset, buffer.data(), buffer.size());
      // No bytes before the expected end means the file became shorter meanwhile; without this
      // return the loop would never end.
      if (got == 0) return false;
      hash.Update(std::string_view(buffer.data(), got));
      offset += got;
      if (breathe) breathe();
    }
    return hash.Finish() == expected.sha256;
  } catch (const platform::FileError&) {
    return false;
  }
}

class PartialDownload {
 public:
  PartialDownload(storage::TCloudStorage& storage, const storage::TCloudItem& item,
                  const std::function<void()>& breathe)
      : storage_(storage), item_(item), breathe_(breathe) {}

  void ReadRanges(const std::vector<ByteRange>& ranges, PackagePieces& pieces) {
    const std::uint64_t total = TotalSize(ranges);
    std::uint64_t base = 0;
    for (const ByteRange& range : ranges) {
      // Progress runs over all ranges together: for ranges of 100 and 300 bytes, the second starts
      // at 100 of 400.
      ReadInto(range, pieces, {static_cast<std::int64_t>(base), static_cast<std::int64_t>(total)});
      base += range.size;
    }
  }

  void ReadInto(const ByteRange& range, PackagePieces& pieces, const storage::TProgressSpan& progress) {
    std::uint64_t at = range.offset;
    // Blocks are taken to arrive in order, each placed right behind the one before it.
    ReadRange(range, progress, [&](std::string_view bytes) {
      pieces.Add(at, bytes);
      at += bytes.size();
    });
  }

  // Every entry read is decoded and hashed before the unpacking writes anything of it.
  void VerifyReadEntries(const PartialDownloadPlan& plan, const zip::ArchiveSource& source) {
    const std::vector<zip::ExpectedEntry> expected = ExpectedEntriesOf(plan.signedPackage.manifest);
    zip::EntryDecoder decoder(source);
    for (const size_t index : plan.entriesToRead) {
      const zip::ZipEntry& entry = plan.signedPackage.entries[index];
      HashingSink sink(breathe_);
      try {
        zip::EntryDecoder::CheckSupported(entry);
        decoder.Decode(entry, {}, sink);
      } catch (const zip::ZipError& error) {
        throw PartialDownloadRefused("an entry read does not decode: " + entry.name + ": " + error.what());
      }
      // The manifest's expected entries and the directory's entries share one index, so both are
      // looked up with the same number.
      if (sink.Finish() != expected[index].sha256) {
        throw PartialDownloadRefused("an entry read does not match the manifest: " + entry.name);
      }
    }
  }


 private:
  void ReadRange(const ByteRange& range, const storage::TProgressSpan& progress, const storage::TRangeSink& sink) {
    try {
      storage_.ReadRange(item_, range.offset, range.size, sink, progress);
    } catch (const std::exception& error) {
      // The whole item refused, its revision gone, a connection that kept breaking, a client that
      // reads no ranges, a part that could not be kept: the whole package then, once.
      throw PartialDownloadRefused(error.what());
    }
  }

  storage::TCloudStorage& storage_;
  const storage::TCloudItem& item_;
  const std::function<void()>& breathe_;
};

}  // namespace

// Reads only local files and sends no request. An entry goes to exactly one side: localCopies when
// its installed file matches, otherwise entriesToRead together with its part.
PartialDownloadPlan PlanPartialDownload(SignedPackage signedPackage, std::string_view packageFileName,
                                        const InstalledFileOf& installedFileOf, const RangeJoining& joining,
                                        const std::function<void()>& breathe) {
  PartialDownloadPlan plan;
  plan.signedPackage = std::move(signedPackage);
  const std::vector<zip::ZipEntry>& entries = plan.signedPackage.entries;
  const std::vector<zip::ExpectedEntry> expected = ExpectedEntriesOf(plan.signedPackage.manifest);
  const std::vector<ByteRange> parts = EntryParts(entries, plan.signedPackage.tailStart);
  std::vector<ByteRange> toRead;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Folders have no content to compare or fetch, so they appear in neither list.
    if (entries[i].IsFolder()) continue;
    const std::optional<std::string> relative = FinalRelativePath(entries[i].name, packageFileName);
    // An entry without a final path, or without an installed file, is simply read from the
    // storage.
    const std::optional<std::string> installed = relative ? installedFileOf(*relative) : std::nullopt;
    if (installed && HoldsContent(*installed, expected[i], breathe)) {
      plan.localCopies[entries[i].localHeaderOffset] = *installed;
    } else {
      toRead.push_back(parts[i]);
      plan.entriesToRead.push_back(i);
    }
  }
  plan.ranges = JoinRanges(std::move(toRead), joining);
  return plan;
}

PartialPackage DownloadChangedEntries(storage::TCloudStorage& storage, const storage::TCloudItem& item,
                                      const CheckedTail& tail, const InstalledFileOf& installedFileOf,
                                      const std::string& piecesPath, const std::function<void()>& breathe) {
  PartialDownload download(storage, item, breathe);
  PartialDownloadPlan plan =
      PlanPartialDownload(tail.signedPackage, item.FileName, installedFileOf, kRangeJoining, breathe);
  const std::uint64_t tailStart = static_cast<std::uint64_t>(item.Size) - tail.bytes.size();
  // What the tail holds already is not read again.
  std::vector<ByteRange> ranges;
  for (const ByteRange& range : plan.ranges) {
    if (range.offset >= tailStart) continue;
    // A range that crosses into the tail is cut at its start. With tailStart 1000, a range from
    // 900 to 1200 becomes 900 to 1000, and one starting at 1000 or later is dropped.
    ranges.push_back({range.offset, std::min(range.offset + range.size, tailStart) - range.offset});
  }
  // For a package of 100 MiB, 60 MiB in 10 ranges count as 62.5 MiB and go ahead, while 70 MiB in
  // 30 ranges count as 77.5 MiB and are refused. This is decided before the pieces file is
  // created.
  const std::uint64_t cost = TotalSize(ranges) + ranges.size() * kRequestCost;
  if (static_cast<double>(cost) > kMostOfThePackage * static_cast<double>(item.Size)) {
    throw PartialDownloadRefused("most of the package changed, or is spread too thin");
  }

  PartialPackage partial;
  // The pieces file goes with any way out but success.
  struct RemovedUnlessKept {
    PartialPackage& partial;
    const std::string& path;
    bool kept = false;
    ~RemovedUnlessKept() {
      if (kept) return;
      // The pieces object holds the file open, so it is released before the file is removed.
      partial.pieces.reset();
      platform::RemoveFileForced(path);
    }
  } pieces{partial, piecesPath};
  try {
    partial.pieces = std::make_unique<PackagePieces>(piecesPath, static_cast<std::uint64_t>(item.Size));
    // The tail goes in first, without another request. The ranges all end at or before tailStart,
    // so no part overlaps it.
    partial.pieces->Add(tailStart, tail.bytes);
    download.ReadRanges(ranges, *partial.pieces);
    download.VerifyReadEntries(plan, partial.pieces->Source());
  } catch (const platform::FileError& error) {
    throw PartialDownloadRefused(error.what());
  }
  pieces.kept = true;
  partial.plan = std::move(plan);
  // The plan now lists the ranges actually requested, without what the tail supplied.
  partial.plan.ranges = std::move(ranges);
  return partial;
}

}  // namespace zura::update
