#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "platform/browser.h"

extern char** environ;

namespace zura::platform {

namespace {

// Owns the spawn's file actions.
class SpawnFileActions {
 public:
  SpawnFileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnFileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  bool Open(int fd, const char* path, int flags) {
    ok_ = ok_ && ::posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0) == 0;
    return ok_;
  }
  const posix_spawn_file_actions_t* Get() const { return ok_ ? &actions_ : nullptr; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

}  // namespace

bool OpenInBrowser(const std::string& url) {
  const char* const argv[] = {"xdg-open", url.c_str(), nullptr};
  // A browser that is already running tends to say so on standard output, which is not its to
  // write to: a caller's output (zura-tool's token block) may be going there.
  SpawnFileActions actions;
  actions.Open(0, "/dev/null", O_RDONLY);
  actions.Open(1, "/dev/null", O_WRONLY);
  pid_t child = 0;
  if (::posix_spawnp(&child, "xdg-open", actions.Get(), nullptr, const_cast<char* const*>(argv), environ) != 0) {
    return false;
  }
  // Nobody waits for the browser; a detached waiter reaps its launcher.
  std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
  return true;
}

}  // namespace zura::platform
