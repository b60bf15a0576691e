#pragma once
// One HTTP request at a time, its reply body streamed to the caller block by block.
// WinINet on Windows, libcurl natively. TLS certificates are always verified; plain http is
// accepted only for loopback addresses (the tests' storage stand-in). The system's proxy settings
// are honoured.

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zura::platform::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "POST";
  std::string url;  // https://host[:port]/path[?query]; http:// only for 127.0.0.0/8, [::1], localhost
  Headers headers;  // sent as given; no Content-Type is added
  std::string body;
  std::string userAgent;
  // The request fails when no byte arrives for this long (not a limit on the whole transfer).
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
};

struct Response {
  int status = 0;
  Headers headers;  // names as the server sent them; look them up with FindHeader
};

// Header lookup ignoring ASCII case; nullptr when absent.
const std::string* FindHeader(const Headers& headers, std::string_view name);

// Receives each block of the reply body as it arrives, after the status and headers are known
// (not called for an empty body). Throwing from it cancels the request and the exception
// propagates out of Send.
using BodySink = std::function<void(const Response& response, std::string_view block)>;

class HttpError : public std::runtime_error {
 public:
  enum class Kind {
    CannotStart,    // the HTTP layer itself cannot start
    CannotConnect,  // the request could not be made: bad address, refused, TLS failure, plain http off loopback
    Dropped,        // the connection broke or went idle after the request was sent
  };
  HttpError(Kind kind, const std::string& detail) : std::runtime_error(detail), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Sends the request and streams the reply body to sink; returns when the reply is complete.
// Throws HttpError for transport failures; any HTTP status is a reply, not an error, and a
// redirect is never followed.
Response Send(const Request& request, const BodySink& sink);

}  // namespace zura::platform::http
