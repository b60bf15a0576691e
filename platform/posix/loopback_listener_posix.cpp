#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/loopback_http.h"
#include "platform/loopback_listener.h"
#include "platform/posix/unique_handles.h"

namespace zura::platform {

namespace {

// A client that connected and then sends nothing is not waited for longer than this.
constexpr int kReceiveWaitMs = 2000;

std::string ReceiveHead(int fd) {
  std::string received;
  char buffer[4096];
  while (!detail::LoopbackRequestComplete(received)) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, kReceiveWaitMs) <= 0) break;
    const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count <= 0) break;
    received.append(buffer, static_cast<size_t>(count));
  }
  return received;
}

void SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;  // the browser went away; nothing more to tell it
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

}  // namespace

struct LoopbackListener::Impl {
  posix::UniqueFd listening;
  int port = 0;
};

LoopbackListener::LoopbackListener(int port) : impl_(std::make_unique<Impl>()) {
  const auto fail = [port](const char* what) {
    const int error = errno;
    return ListenError(std::string("Cannot listen on 127.0.0.1:") + std::to_string(port) + " (" + what + ": " +
                       std::strerror(error) + ")");
  };
  posix::UniqueFd listening(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listening.Get() < 0) throw fail("socket");
  // We close every answered connection first, so each leaves a TIME_WAIT on this port for a minute
  // or two; without this a second sign-in in that time could not listen. Linux still refuses a
  // port that another socket listens on.
  const int reuse = 1;
  if (::setsockopt(listening.Get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) throw fail("setsockopt");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(listening.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) throw fail("bind");
  if (::listen(listening.Get(), 8) != 0) throw fail("listen");
  socklen_t length = sizeof address;
  if (::getsockname(listening.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) throw fail("getsockname");
  impl_->port = ntohs(address.sin_port);
  impl_->listening = std::move(listening);
}

LoopbackListener::~LoopbackListener() = default;

int LoopbackListener::Port() const { return impl_->port; }

std::optional<std::string> LoopbackListener::Poll(const std::function<LoopbackReply(std::string_view target)>& answer) {
  const posix::UniqueFd client(::accept4(impl_->listening.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (client.Get() < 0) return std::nullopt;  // nobody waiting (EAGAIN), or a connection that went away
  const std::string head = ReceiveHead(client.Get());
  detail::LoopbackExchange exchange = detail::AnswerLoopbackRequest(head, answer);
  SendAll(client.Get(), exchange.replyBytes);
  ::shutdown(client.Get(), SHUT_WR);
  return std::move(exchange.target);
}

}  // namespace zura::platform
