#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <utility>

#include "platform/loopback_http.h"
#include "platform/loopback_listener.h"

namespace zura::platform {

namespace {

// Owns one socket.
class Socket {
 public:
  explicit Socket(SOCKET socket = INVALID_SOCKET) : socket_(socket) {}
  ~Socket() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  }
  Socket(Socket&& other) noexcept : socket_(std::exchange(other.socket_, INVALID_SOCKET)) {}
  // Swapping hands the old socket to the other object, whose destructor closes it.
  Socket& operator=(Socket&& other) noexcept {
    std::swap(socket_, other.socket_);
    return *this;
  }
  SOCKET Get() const { return socket_; }

 private:
  SOCKET socket_;
};

// A client that connected and then sends nothing is not waited for longer than this.
constexpr int kReceiveWaitMs = 2000;

// Winsock must be started before any other socket call. The outcome is kept, so after a failure
// each later call throws the same error without trying again.
void StartWinsock() {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] {
    WSADATA data;
    result = ::WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (result != 0) throw ListenError("Winsock could not start (" + std::to_string(result) + ")");
}

// Returns what arrived, which may be empty or cut short: a timeout, an error or the client closing
// its side (recv gives 0) ends the loop early.
std::string ReceiveHead(SOCKET socket) {
  std::string received;
  char buffer[4096];
  while (!detail::LoopbackRequestComplete(received)) {
    WSAPOLLFD readable{socket, POLLRDNORM, 0};
    if (::WSAPoll(&readable, 1, kReceiveWaitMs) <= 0) break;
    const int count = ::recv(socket, buffer, sizeof buffer, 0);
    if (count <= 0) break;
    received.append(buffer, static_cast<size_t>(count));
  }
  return received;
}

// send may take only part of the bytes, so the rest is offered again until none are left.
void SendAll(SOCKET socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const int sent = ::send(socket, bytes.data(), static_cast<int>(bytes.size()), 0);
    if (sent <= 0) return;  // the browser went away; nothing more to tell it
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

}  // namespace

struct LoopbackListener::Impl {
  Socket listening;
  int port = 0;
};

LoopbackListener::LoopbackListener(int port) : impl_(std::make_unique<Impl>()) {
  StartWinsock();
  // Reads the error code before the throw unwinds and closes the socket, which could overwrite it.
  const auto fail = [port](const char* what) {
    return ListenError("Cannot listen on 127.0.0.1:" + std::to_string(port) + " (" + what + ": " +
                       std::to_string(::WSAGetLastError()) + ")");
  };
  Socket listening(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (listening.Get() == INVALID_SOCKET) throw fail("socket");
  // No other program may take the port over while we listen on it.
  BOOL exclusive = TRUE;
  ::setsockopt(listening.Get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  if (::bind(listening.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) throw fail("bind");
  if (::listen(listening.Get(), 8) != 0) throw fail("listen");
  int length = sizeof address;
  // Port 0 lets the system pick a free port; reading the address back gives Port() the real
  // number.
  if (::getsockname(listening.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) throw fail("getsockname");
  u_long nonBlocking = 1;
  if (::ioctlsocket(listening.Get(), FIONBIO, &nonBlocking) != 0) throw fail("ioctlsocket");
  impl_->port = ntohs(address.sin_port);
  // Handed over last: until here the local object owns the socket and closes it if a step throws.
  impl_->listening = std::move(listening);
}

LoopbackListener::~LoopbackListener() = default;

int LoopbackListener::Port() const { return impl_->port; }

std::optional<std::string> LoopbackListener::Poll(const std::function<LoopbackReply(std::string_view target)>& answer) {
  const Socket client(::accept(impl_->listening.Get(), nullptr, nullptr));
  if (client.Get() == INVALID_SOCKET) return std::nullopt;  // nobody waiting (WSAEWOULDBLOCK)
  // An accepted socket inherits the listener's non-blocking mode; the wait is bounded by WSAPoll.
  u_long blocking = 0;
  ::ioctlsocket(client.Get(), FIONBIO, &blocking);
  const std::string head = ReceiveHead(client.Get());
  detail::LoopbackExchange exchange = detail::AnswerLoopbackRequest(head, answer);
  SendAll(client.Get(), exchange.replyBytes);
  ::shutdown(client.Get(), SD_SEND);
  return std::move(exchange.target);
}

}  // namespace zura::platform
