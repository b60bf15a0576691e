#include "util/process_utils.h"

#include <algorithm>
#include <thread>

#include "platform/ui/message_pump.h"
#include "util/ascii_case.h"

namespace zura {

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kTerminatedExitCode = 0;
// A terminated process is gone within milliseconds unless the system holds it (a driver call
// in progress); the wait is bounded so that such a process cannot hang the updater.
constexpr std::chrono::milliseconds kTerminationWait = 5s;
constexpr std::chrono::milliseconds kWaitStep = 100ms;

bool IsProcessOfProgram(const platform::ProcessEntry& entry, const std::string& exePath, const ProcessSystem& system) {
  // The reported name is the image's file name, so a different name can never be the program,
  // and only the few same-named processes need their paths read.
  if (!ExeFileMatchesByFileName(entry.exeFile, FileNamePart(exePath))) return false;
  const std::optional<std::string> imagePath = system.imagePath(entry.processId);
  return !imagePath || platform::SameExecutablePath(*imagePath, exePath);
}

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
  const std::string_view name = FileNamePart(exePath);
  const std::string folder = exePath.substr(0, exePath.size() - name.size());
  platform::ShellRunElevated(exePath, platform::ShowCommand::Normal, folder);
}

ProcessSystem SystemProcesses() {
  return {
      .takeSnapshot = platform::TakeProcessSnapshot,
      .imagePath = platform::ProcessImagePath,
      .requestClose = platform::RequestProcessClose,
      .terminateAndWait =
          [](std::uint32_t processId) {
            return platform::TerminateProcessAndWait(processId, kTerminatedExitCode, kTerminationWait);
          },
      .pause =
          [] {
            platform::ui::ProcessPendingMessages();
            std::this_thread::sleep_for(kWaitStep);
          },
  };
}

std::vector<std::uint32_t> FindProgramProcesses(const std::string& exePath, const ProcessSystem& system) {
  std::vector<std::uint32_t> found;
  const auto snapshot = system.takeSnapshot();
  if (!snapshot) return found;
  for (const platform::ProcessEntry& entry : *snapshot) {
    if (IsProcessOfProgram(entry, exePath, system)) found.push_back(entry.processId);
  }
  return found;
}

bool IsProgramRunning(const std::string& exePath) { return !FindProgramProcesses(exePath, SystemProcesses()).empty(); }

bool StopProgram(const std::string& exePath, std::chrono::milliseconds closeWait, const ProcessSystem& system) {
  std::vector<std::uint32_t> running = FindProgramProcesses(exePath, system);
  if (running.empty()) return true;
  // A program asked to close can save the user's work; a terminated one cannot. One with nothing
  // that could hear the request (no window) is not waited for.
  bool asked = false;
  for (const std::uint32_t processId : running) asked = system.requestClose(processId) || asked;
  const auto deadline = std::chrono::steady_clock::now() + (asked ? closeWait : std::chrono::milliseconds::zero());
  while (!running.empty() && std::chrono::steady_clock::now() < deadline) {
    system.pause();
    running = FindProgramProcesses(exePath, system);
  }
  for (const std::uint32_t processId : running) system.terminateAndWait(processId);
  return FindProgramProcesses(exePath, system).empty();
}

bool StopProgram(const std::string& exePath, std::chrono::milliseconds closeWait) {
  return StopProgram(exePath, closeWait, SystemProcesses());
}

}  // namespace zura
