#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <thread>

#include "platform/posix/native_path.h"
#include "platform/posix/unique_handles.h"
#include "platform/proc.h"

extern char** environ;

namespace zura::platform {

namespace {

constexpr size_t kMaxExeFileLength = 260;

std::string ReadLink(const std::string& path) {
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
  if (length <= 0) return {};
  target.resize(static_cast<size_t>(length));
  return target;
}

// Process state letter from /proc/PID/stat; the name field may hold spaces and parentheses, so
// the state is the first field after the last ")".
char ProcessState(const std::string& procDir) {
  std::ifstream stat(procDir + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return '?';
  return line[close + 2];
}

// The executable's full path, without the mark the kernel adds when the file has been removed or
// replaced since the start; empty when it cannot be read (other users' processes, kernel threads).
std::string ExeTarget(const std::string& procDir) {
  std::string target = ReadLink(procDir + "/exe");
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.size() > kDeleted.size() && target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  return target;
}

bool HasEnded(pid_t pid) {
  const char state = ProcessState("/proc/" + std::to_string(pid));
  return state == 'Z' || state == 'X' || state == '?';
}

// The bare executable name, as Windows reports it in szExeFile.
std::string ExeFileName(const std::string& procDir) {
  const std::string target = ExeTarget(procDir);
  std::string name;
  if (!target.empty()) {
    name = target.substr(target.rfind('/') + 1);
  } else {
    // Kernel threads and other users' processes: the kernel's short command name is all there is.
    std::ifstream comm(procDir + "/comm");
    std::getline(comm, name);
  }
  if (name.size() > kMaxExeFileLength) name.resize(kMaxExeFileLength);
  return name;
}

// kill() reads 0 and negative numbers as process groups (-1: every process we may signal), so
// only a single process's number is passed on.
bool IsSingleProcessId(std::uint32_t processId) {
  return processId != 0 && processId <= static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max());
}

}  // namespace

std::optional<std::vector<ProcessEntry>> TakeProcessSnapshot() {
  const posix::ScopedDir proc(::opendir("/proc"));
  if (!proc) return std::nullopt;
  std::vector<ProcessEntry> entries;
  while (const dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    const std::string procDir = std::string("/proc/") + entry->d_name;
    // A process that has ended but not been reaped is gone for every purpose that matters here,
    // as an ended process is on Windows.
    const char state = ProcessState(procDir);
    if (state == 'Z' || state == 'X' || state == '?') continue;
    entries.push_back({static_cast<std::uint32_t>(pid), ExeFileName(procDir)});
  }
  return entries;
}

std::optional<std::string> ProcessImagePath(std::uint32_t processId) {
  if (!IsSingleProcessId(processId)) return std::nullopt;
  const std::string target = ExeTarget("/proc/" + std::to_string(processId));
  if (target.empty()) return std::nullopt;
  return posix::ToCorePath(target);
}

bool SameExecutablePath(const std::string& first, const std::string& second) {
  // The kernel reports the executable with every link resolved; a path given through a link
  // names the same file.
  const auto resolved = [](const std::string& corePath) {
    const std::string path = posix::ToNativePath(corePath);
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : path;
  };
  return first == second || resolved(first) == resolved(second);
}

bool RequestProcessClose(std::uint32_t processId) {
  // What a desktop asks of a program it closes; the program may ignore it.
  return IsSingleProcessId(processId) && ::kill(static_cast<pid_t>(processId), SIGTERM) == 0;
}

bool RequestProcessTermination(std::uint32_t processId, std::uint32_t /*exitCode*/) {
  // TerminateProcess ends a process without letting it run any code of its own: SIGKILL is the
  // equivalent. A signal carries no exit code.
  return IsSingleProcessId(processId) && ::kill(static_cast<pid_t>(processId), SIGKILL) == 0;
}

bool TerminateProcessAndWait(std::uint32_t processId, std::uint32_t exitCode, std::chrono::milliseconds limit) {
  if (!IsSingleProcessId(processId)) return false;
  const auto pid = static_cast<pid_t>(processId);
  if (!RequestProcessTermination(processId, exitCode)) return errno == ESRCH;
  // No handle to wait on: an ended process shows as a zombie, or not at all once reaped.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (HasEnded(pid)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ShellRunElevated(const std::string& exePath, ShowCommand /*show*/, const std::string& workingFolder) {
  // There is no elevation here; the program is started as it is, with no arguments.
  const std::string path = posix::ToNativePath(exePath);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return;
  const std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)> ownedActions(
      &actions, &::posix_spawn_file_actions_destroy);
  const std::string folder = posix::ToNativePath(workingFolder);
  if (!folder.empty() && ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) != 0) return;
  pid_t pid = 0;
  if (::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ) != 0) return;
  // Nobody waits for the started program, so reap it when it ends rather than leave a zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::string CurrentExecutablePath() { return posix::ToCorePath(ReadLink("/proc/self/exe")); }

}  // namespace zura::platform
