#pragma once
// The items of a storage listing, as the updater sees them: bare names, kinds and sizes, in the
// order the service returned them.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zura::storage {

enum TCloudItemType { ciFile = 0, ciFolder = 1 };

using TDateTime = std::chrono::sys_seconds;

struct TCloudItem {
  std::string FileName;  // the bare name: no path, no slash
  TCloudItemType ItemType = ciFile;
  std::int64_t Size = 0;  // bytes, as the service reports them
  // From the service's client-side and server-side modification times, when it gives them.
  std::optional<TDateTime> CreationDate;
  std::optional<TDateTime> ModifiedDate;

  // What the client needs to fetch the item again.
  std::string Path;         // the service's path of the item, "/" + FileName for a root entry
  std::string ContentHash;  // the service's content hash (lower-case hex), empty when it gave none
  // The revision of the content that was listed (9 or more lower-case hex digits), empty when the
  // service gave none or something else. Reading at it ("rev:" paths) gets those bytes or an
  // error, never the bytes of a later upload.
  std::string Rev;
};

// An ordered listing that owns its items; indexable from 0. Items keep their addresses while the
// listing lives, so a caller may hold on to one until the next refill.
class TCloudItems {
 public:
  size_t Count() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }
  const TCloudItem& operator[](size_t index) const { return *items_.at(index); }
  TCloudItem& operator[](size_t index) { return *items_.at(index); }

  TCloudItem& Add(TCloudItem item) { return *items_.emplace_back(std::make_unique<TCloudItem>(std::move(item))); }
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TCloudItem>> items_;
};

}  // namespace zura::storage
