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

// The bare executable name, as Windows reports it in szExeFile.
std::string ExeFileName(const std::string& procDir) {
  std::string target = ReadLink(procDir + "/exe");
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.size() > kDeleted.size() && target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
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

bool RequestProcessTermination(std::uint32_t processId, std::uint32_t /*exitCode*/) {
  // TerminateProcess ends a process without letting it run any code of its own: SIGKILL is the
  // equivalent. A signal carries no exit code. kill() reads 0 and negative numbers as process
  // groups (-1: every process we may signal), so only a single process's number is passed on.
  if (processId == 0 || processId > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(processId), SIGKILL) == 0;
}

void ShellRunElevated(const std::string& exePath, ShowCommand /*show*/) {
  // There is no elevation here; the program is started as it is, with no arguments.
  const std::string path = posix::ToNativePath(exePath);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return;
  // Nobody waits for the started program, so reap it when it ends rather than leave a zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::string CurrentExecutablePath() { return posix::ToCorePath(ReadLink("/proc/self/exe")); }

}  // namespace zura::platform
