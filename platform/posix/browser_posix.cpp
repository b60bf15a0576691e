#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "platform/browser.h"

extern char** environ;

namespace zura::platform {

bool OpenInBrowser(const std::string& url) {
  const char* const argv[] = {"xdg-open", url.c_str(), nullptr};
  pid_t child = 0;
  if (::posix_spawnp(&child, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
  // Nobody waits for the browser; a detached waiter reaps its launcher.
  std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
  return true;
}

}  // namespace zura::platform
