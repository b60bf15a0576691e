#pragma once
// The receiving end of RequestProcessClose (proc.h), for a program that wants to hear it: a
// top-level window of its own on Windows, SIGTERM on POSIX. The managed-program double uses it.

#include <chrono>
#include <memory>

namespace zura::platform {

class CloseRequests {
 public:
  // Starts listening; from here on a close request no longer ends the process by itself.
  CloseRequests();
  ~CloseRequests();
  CloseRequests(const CloseRequests&) = delete;
  CloseRequests& operator=(const CloseRequests&) = delete;

  // Waits up to `limit` for a close request; true when one came since the last call.
  bool Wait(std::chrono::milliseconds limit);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zura::platform
