#pragma once
// Finding, stopping and starting the managed program by its executable. None of these raises:
// failures show only in the result, and the callers mostly ignore it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/proc.h"

namespace zura {

// True when a process whose reported executable name equals exeName (ASCII case ignored) runs now.
// Only the whole reported name is compared: a full path never matches a bare name.
bool IsProcessRunning(const std::string& exeName);

// Asks the system to end every process whose executable (its file-name part, or else its whole
// reported name) equals exeName, ASCII case ignored, and returns without waiting for any to end.
// The result is the outcome of the last request; false when nothing matched.
bool TerminateProcessesByName(const std::string& exeName);

// Starts exePath through the shell with administrative rights, in its own folder as the current
// folder (a program started from a shortcut or a scheduled task finds its files beside itself),
// and returns at once; the outcome is not examined.
void LaunchElevated(const std::string& exePath);

// The program at one full path, as opposed to every program of that name: a copy in another folder
// is another program. A process is of the program when its image path names exePath; where the
// system does not tell a process's image path (another user's process; a protected one), its
// reported name is compared with exePath's file name as TerminateProcessesByName does.
bool IsProgramRunning(const std::string& exePath);

// Stops the program at exePath gently: asks each of its processes to close, waits up to closeWait
// for them while the window keeps processing its messages, then terminates those that still run
// and waits for them to end. True when no process of the program runs afterwards.
bool StopProgram(const std::string& exePath, std::chrono::milliseconds closeWait);

// The system's side of IsProgramRunning and StopProgram, replaceable for tests that need a process
// the system will not end or a report the system cannot be made to give.
struct ProcessSystem {
  std::function<std::optional<std::vector<platform::ProcessEntry>>()> takeSnapshot;
  std::function<std::optional<std::string>(std::uint32_t processId)> imagePath;
  // Asks one process to close; false when nothing of it could hear the request.
  std::function<bool(std::uint32_t processId)> requestClose;
  // Ends one process and waits a bounded time for it; true when it has ended.
  std::function<bool(std::uint32_t processId)> terminateAndWait;
  // One step of a wait: the window's pending messages, then a short sleep.
  std::function<void()> pause;
};
ProcessSystem SystemProcesses();
std::vector<std::uint32_t> FindProgramProcesses(const std::string& exePath, const ProcessSystem& system);
bool StopProgram(const std::string& exePath, std::chrono::milliseconds closeWait, const ProcessSystem& system);

// The matching rules and the walk of TerminateProcessesByName over a given list, exposed for tests
// that cannot make the system report arbitrary names or refuse a termination at will.
using TerminationRequest = std::function<bool(std::uint32_t processId)>;
bool TerminateMatchingProcesses(const std::vector<platform::ProcessEntry>& processes, std::string_view exeName,
                                const TerminationRequest& requestTermination);
bool ExeFileMatchesWhole(std::string_view exeFile, std::string_view exeName);
bool ExeFileMatchesByFileName(std::string_view exeFile, std::string_view exeName);
// Everything after the last "\" or ":", the whole text when it has neither.
std::string_view FileNamePart(std::string_view path);

}  // namespace zura
