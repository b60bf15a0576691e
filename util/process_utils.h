#pragma once
// Finding, stopping and starting the managed program by its executable. None of these raises:
// failures show only in the result, and the callers mostly ignore it.

#include <cstdint>
#include <functional>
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

// Starts exePath through the shell with administrative rights and returns at once; the outcome is
// not examined.
void LaunchElevated(const std::string& exePath);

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
