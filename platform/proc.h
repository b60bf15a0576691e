#pragma once
// Finding, stopping and starting processes.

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

// Asks the system to end one process with the given exit code and returns at once, without
// waiting for it to end. False when the process cannot be opened for termination (it has ended
// since the snapshot, or access is denied) or the system refuses the request.
bool RequestProcessTermination(std::uint32_t processId, std::uint32_t exitCode);

enum class ShowCommand { Hidden, Normal };

// Starts an executable through the shell with administrative rights ("RunAs"), with no
// parameters and no working folder of its own, and returns at once. A missing executable or a
// refused elevation is not reported: the shell may tell the user in a window of its own.
void ShellRunElevated(const std::string& exePath, ShowCommand show);

// The full path of the running executable, in the system's own path form.
std::string CurrentExecutablePath();

}  // namespace zura::platform
