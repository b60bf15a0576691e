#pragma once
// A one-shot HTTP listener on the loopback interface, for the sign-in's redirect: the browser is
// sent back to http://127.0.0.1:PORT/... and this answers it with a short page. Plain sockets
// (Winsock on Windows); nothing here blocks for long, so the caller polls it from its window's
// message loop and no thread is needed.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zura::platform {

class ListenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LoopbackReply {
  int status = 200;
  std::string html;
};

class LoopbackListener {
 public:
  // Listens on 127.0.0.1 at the port; 0 lets the system choose a free one. Throws ListenError
  // when the port cannot be had (another program holds it, say).
  explicit LoopbackListener(int port);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int Port() const;

  // When a connection is waiting: reads its request line (a client that sends nothing is given
  // up after a short wait), answers it with answer(target) and closes it, and returns the
  // request's target ("/authorize?code=..."). Nothing, at once, when no connection is waiting.
  // Requests other than GET are answered 405 and their target is not returned.
  std::optional<std::string> Poll(const std::function<LoopbackReply(std::string_view target)>& answer);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zura::platform
