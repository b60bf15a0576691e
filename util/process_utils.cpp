#include "util/process_utils.h"

#include <algorithm>

#include "util/ascii_case.h"

namespace zura {

namespace {

constexpr std::uint32_t kTerminatedExitCode = 0;

}  // namespace

std::string_view FileNamePart(std::string_view path) {
  const size_t separator = path.find_last_of("\\:");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

bool ExeFileMatchesWhole(std::string_view exeFile, std::string_view exeName) {
  return AsciiUpperCase(exeFile) == AsciiUpperCase(exeName);
}

bool ExeFileMatchesByFileName(std::string_view exeFile, std::string_view exeName) {
  return ExeFileMatchesWhole(FileNamePart(exeFile), exeName) || ExeFileMatchesWhole(exeFile, exeName);
}

bool IsProcessRunning(const std::string& exeName) {
  const auto snapshot = platform::TakeProcessSnapshot();
  if (!snapshot) return false;
  return std::any_of(snapshot->begin(), snapshot->end(),
                     [&](const platform::ProcessEntry& entry) { return ExeFileMatchesWhole(entry.exeFile, exeName); });
}

bool TerminateMatchingProcesses(const std::vector<platform::ProcessEntry>& processes, std::string_view exeName,
                                const TerminationRequest& requestTermination) {
  // Every match gets its own request; the result is that of the last one.
  bool result = false;
  for (const platform::ProcessEntry& entry : processes) {
    if (ExeFileMatchesByFileName(entry.exeFile, exeName)) result = requestTermination(entry.processId);
  }
  return result;
}

bool TerminateProcessesByName(const std::string& exeName) {
  const auto snapshot = platform::TakeProcessSnapshot();
  if (!snapshot) return false;
  return TerminateMatchingProcesses(*snapshot, exeName, [](std::uint32_t processId) {
    return platform::RequestProcessTermination(processId, kTerminatedExitCode);
  });
}

void LaunchElevated(const std::string& exePath) {
  // Started hidden, a desktop program may never show its window after an update; it is started
  // in its normal state instead.
  platform::ShellRunElevated(exePath, platform::ShowCommand::Normal);
}

}  // namespace zura
