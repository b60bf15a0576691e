#include "util/leak_report.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/ui/dialogs.h"

namespace zura {

namespace {

constexpr std::size_t kLargestSmallBlock = 2608;
constexpr std::size_t kSizeStep = 8;

struct Registry {
  // A fixed table: counting must not allocate (it runs in constructors and destructors).
  LiveObjects entries[32] = {};
  std::size_t used = 0;
  bool enabled = false;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

namespace leak_report {

void Count(const char* className, std::size_t size, int change) noexcept {
  Registry& registry = TheRegistry();
  for (std::size_t i = 0; i < registry.used; ++i) {
    LiveObjects& entry = registry.entries[i];
    if (std::strcmp(entry.className, className) == 0 && entry.size == size) {
      entry.count += static_cast<std::size_t>(change);
      return;
    }
  }
  if (change > 0 && registry.used < std::size(registry.entries)) {
    registry.entries[registry.used++] = {className, size, 1};
  }
}

}  // namespace leak_report

std::vector<LiveObjects> LiveTrackedObjects() {
  const Registry& registry = TheRegistry();
  std::vector<LiveObjects> live;
  for (std::size_t i = 0; i < registry.used; ++i) {
    if (registry.entries[i].count > 0) live.push_back(registry.entries[i]);
  }
  return live;
}

std::string LeakReportText(const std::vector<LiveObjects>& live) {
  // Size range (its upper end) -> "Kind x count" parts, in ascending order of size.
  std::map<std::size_t, std::string> smallBlocks;
  std::string largeSizes;
  for (const LiveObjects& objects : live) {
    if (objects.count == 0) continue;
    if (objects.size > kLargestSmallBlock) {
      for (std::size_t i = 0; i < objects.count; ++i) {
        largeSizes += (largeSizes.empty() ? "" : ", ") + std::to_string(objects.size);
      }
      continue;
    }
    const std::size_t upper = std::max<std::size_t>(1, (objects.size + kSizeStep - 1) / kSizeStep) * kSizeStep;
    std::string& parts = smallBlocks[upper];
    parts += (parts.empty() ? "" : ", ") + std::string(objects.className) + " x " + std::to_string(objects.count);
  }
  if (smallBlocks.empty() && largeSizes.empty()) return {};

  std::string text = "An unexpected memory leak has occurred. ";
  if (!smallBlocks.empty()) {
    text += "The unexpected small block leaks are:\r\n";
    for (const auto& [upper, parts] : smallBlocks) {
      text += "\r\n" + std::to_string(upper - kSizeStep + 1) + " - " + std::to_string(upper) + " bytes: " + parts;
    }
    text += "\r\n\r\n";
  }
  if (!largeSizes.empty()) text += "The sizes of unexpected leaked medium and large blocks are: " + largeSizes;
  return text;
}

void SetLeakReportEnabled(bool enabled) { TheRegistry().enabled = enabled; }

void ReportLeaksAtExit() {
  if (!TheRegistry().enabled) return;
  const std::string text = LeakReportText(LiveTrackedObjects());
  if (!text.empty()) platform::ui::ShowTaskModalError("Unexpected Memory Leak", text);
}

}  // namespace zura
