#include "util/file_utils.h"

#include <cstdint>
#include <string_view>

#include "platform/fs.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/message_pump.h"

namespace zura {

namespace {

// Every attribute bit from read-only to temporary: the search drops nothing.
constexpr std::uint32_t kEveryEntryMask = 511;
constexpr std::uint32_t kFoldersMask = platform::kAttributeDirectory;

std::string BaseOf(const std::string& folder) {
  if (!folder.empty() && folder.back() == '\\') return folder;
  return folder + "\\";
}

bool IsDotEntry(std::string_view name) { return name == "." || name == ".."; }

}  // namespace

void ListFilesInFolder(const std::string& folder, std::vector<std::string>& list) {
  const std::string base = BaseOf(folder);
  platform::ui::MessagePumpThrottle messagePump;
  platform::SearchFolder(base + "*.*", kEveryEntryMask, [&](const platform::SearchEntry& entry) {
    // The whole attribute word is compared, not the folder bit: a folder with any further bit is
    // listed here like a file.
    if (entry.attributes == platform::kAttributeDirectory || IsDotEntry(entry.name)) return;
    list.push_back(base + entry.name);
    messagePump.Breathe();
  });
}

void ListSubfolders(const std::string& folder, std::vector<std::string>& list) {
  const std::string base = BaseOf(folder);
  platform::SearchFolder(base + "*.*", kFoldersMask, [&](const platform::SearchEntry& entry) {
    if ((entry.attributes & platform::kAttributeDirectory) == 0 || IsDotEntry(entry.name)) return;
    list.push_back(base + entry.name);
  });
}

bool ShellMoveFolder(const std::string& source, const std::string& destination) {
  return platform::ShellMove(source, destination);
}

bool ShellDeleteFolder(const std::string& path) { return platform::ShellDelete(path); }

bool ConfirmYesNo(const std::string& question) {
  return platform::ui::ShowDialog("Confirm", question, platform::ui::DialogIcon::Question,
                                  platform::ui::DialogButtons::YesNo) == platform::ui::DialogResult::Yes;
}

}  // namespace zura
