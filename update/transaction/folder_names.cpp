/*
 * Gathers a folder's names with one wildcard search and gives them back only if that search ran to
 * its end.
 */
#include "update/transaction/folder_names.h"

#include "platform/fs.h"

namespace zura {

namespace {

constexpr std::uint32_t kEveryEntry =
    platform::kAttributeHidden | platform::kAttributeSystem | platform::kAttributeDirectory;

}  // namespace

std::optional<platform::FileNameSet> NamesInFolder(const std::string& folder) {
  platform::FileNameSet names;
  // The trailing backslashes go first, so "C:\App\" and "C:\App" both search "C:\App\*.*".
  const platform::SearchOutcome outcome =
      platform::SearchFolder(std::string(platform::WithoutTrailingBackslashes(folder)) + "\\*.*", kEveryEntry,
                             [&](const platform::SearchEntry& entry) {
                               if (entry.name != "." && entry.name != "..") names.insert(entry.name);
                             });
  if (outcome != platform::SearchOutcome::Complete) return std::nullopt;
  return names;
}

}  // namespace zura
