#pragma once
// Finding, stopping and starting processes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zura::platform {

// One entry of the system's process list.
struct ProcessEntry {
  std::uint32_t processId = 0;
  // The executable's name as the system reports it, UTF-8: normally the bare file name, although
  // the system may report a full path. At most 260 characters.
  std::string exeFile;
};

// A point-in-time copy of the system's process list, in the system's order; nothing when the
// system offers no snapshot.
std::optional<std::vector<ProcessEntry>> TakeProcessSnapshot();

// The full path of a process's executable, in the core's path form; nothing when the system will
// not tell it (the process has ended, or it belongs to another user or a protected level that we
// may not query).
std::optional<std::string> ProcessImagePath(std::uint32_t processId);

// Whether two full paths of executables name the same file in the way the system compares names:
// letter case ignored on Windows, links resolved on POSIX.
bool SameExecutablePath(const std::string& first, const std::string& second);

// Asks a process to close as a user would: the close message to each of its top-level windows
// (SIGTERM on POSIX). Returns at once; the process may ignore the request. False when nothing
// could be told (no window, or the process has ended).
bool RequestProcessClose(std::uint32_t processId);

// Asks the system to end one process with the given exit code and returns at once, without
// waiting for it to end. False when the process cannot be opened for termination (it has ended
// since the snapshot, or access is denied) or the system refuses the request.
bool RequestProcessTermination(std::uint32_t processId, std::uint32_t exitCode);

// Ends one process as RequestProcessTermination does and waits up to `limit` for it to be gone.
// True when it has ended (also when it had ended before the call); false when it cannot be
// terminated or still runs at the limit.
bool TerminateProcessAndWait(std::uint32_t processId, std::uint32_t exitCode, std::chrono::milliseconds limit);

enum class ShowCommand { Hidden, Normal };

// Starts an executable through the shell with administrative rights ("RunAs"), with no
// parameters, with workingFolder as its current folder, and returns at once. A missing executable
// or a refused elevation is not reported: the shell may tell the user in a window of its own.
void ShellRunElevated(const std::string& exePath, ShowCommand show, const std::string& workingFolder);

// The full path of the running executable, in the system's own path form.
std::string CurrentExecutablePath();

}  // namespace zura::platform
