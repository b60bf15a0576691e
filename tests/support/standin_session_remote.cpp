// A session on an instance of the stand-in program, driven through its control endpoints with
// the http service itself.

#include <stdexcept>

#include "platform/http.h"
#include "tests/support/standin_session.h"

namespace zura::test {

namespace {

namespace http = platform::http;

std::string EncodePath(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

std::string Call(const std::string& method, const std::string& url, const std::string& body = {},
                 http::Response* response = nullptr) {
  http::Request request;
  request.method = method;
  request.url = url;
  request.body = body;
  std::string reply;
  http::Response answer = http::Send(request, [&](const http::Response&, std::string_view block) { reply += block; });
  if (answer.status / 100 != 2) {
    throw std::runtime_error(method + " " + url + " answered " + std::to_string(answer.status) + ": " + reply);
  }
  if (response) *response = std::move(answer);
  return reply;
}

class RemoteStandin final : public StandinSession {
 public:
  RemoteStandin(std::string programUrl, std::string url) : programUrl_(std::move(programUrl)), url_(std::move(url)) {}
  ~RemoteStandin() override {
    try {
      Call("DELETE", programUrl_ + "/_standin/instances/" + url_.substr(url_.rfind(':') + 1));
    } catch (const std::exception&) {
      // The program may already be gone; its instances went with it.
    }
  }

  std::string Url() const override { return url_; }
  void Apply(const std::string& settingsJson) override { Call("POST", url_ + "/_standin/settings", settingsJson); }
  void PutFile(const std::string& name, const std::string& bytes) override {
    Call("PUT", url_ + "/_standin/files/" + EncodePath(name), bytes);
  }
  void PutFolder(const std::string& name) override { Call("PUT", url_ + "/_standin/folders/" + EncodePath(name)); }
  void ExpireAccessTokens() override { Call("POST", url_ + "/_standin/expire-tokens"); }
  std::string IssuedAccessToken() override { return Call("GET", url_ + "/_standin/access-token"); }
  int RequestCount(const std::string& endpoint) override {
    return std::stoi(Call("GET", url_ + "/_standin/count?endpoint=" + EncodePath(endpoint)));
  }
  std::int64_t BytesSent(const std::string& endpoint) override {
    const std::string query = endpoint.empty() ? std::string() : "?endpoint=" + EncodePath(endpoint);
    return std::stoll(Call("GET", url_ + "/_standin/bytes" + query));
  }
  void ResetCounters() override { Call("DELETE", url_ + "/_standin/counters"); }

 private:
  std::string programUrl_;
  std::string url_;
};

}  // namespace

std::unique_ptr<StandinSession> StartRemoteStandin(const std::string& programUrl, const std::string& settingsJson) {
  std::string url = Call("POST", programUrl + "/_standin/instances", settingsJson);
  return std::make_unique<RemoteStandin>(programUrl, url);
}

}  // namespace zura::test
