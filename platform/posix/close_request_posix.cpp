#include <signal.h>

#include <thread>

#include "platform/close_request.h"

namespace zura::platform {

namespace {

volatile sig_atomic_t closeRequested = 0;

void OnTerminate(int) { closeRequested = 1; }

}  // namespace

struct CloseRequests::State {
  struct sigaction previous {};
};

CloseRequests::CloseRequests() : state_(std::make_unique<State>()) {
  struct sigaction action {};
  action.sa_handler = OnTerminate;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, &state_->previous);
}

CloseRequests::~CloseRequests() { ::sigaction(SIGTERM, &state_->previous, nullptr); }

bool CloseRequests::Wait(std::chrono::milliseconds limit) {
  constexpr std::chrono::milliseconds kStep{10};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (closeRequested) {
      closeRequested = 0;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kStep);
  }
}

}  // namespace zura::platform
