#include "platform/loopback_http.h"

namespace zura::platform::detail {

namespace {

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    default:
      return "Status";
  }
}

std::string Reply(const LoopbackReply& reply) {
  std::string bytes = "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonPhrase(reply.status) + "\r\n";
  bytes += "Content-Type: text/html; charset=utf-8\r\n";
  bytes += "Content-Length: " + std::to_string(reply.html.size()) + "\r\n";
  // The page carries the outcome of a sign-in: no cache may keep it.
  bytes += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  return bytes + reply.html;
}

}  // namespace

bool LoopbackRequestComplete(std::string_view received) {
  return received.find("\r\n\r\n") != std::string_view::npos || received.size() >= kMaxLoopbackRequest;
}

LoopbackExchange AnswerLoopbackRequest(std::string_view head,
                                       const std::function<LoopbackReply(std::string_view target)>& answer) {
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const size_t firstSpace = line.find(' ');
  const size_t secondSpace = firstSpace == std::string_view::npos ? firstSpace : line.find(' ', firstSpace + 1);
  if (secondSpace == std::string_view::npos || !line.substr(secondSpace + 1).starts_with("HTTP/")) {
    return {Reply({400, "<!doctype html><title>Bad request</title>"}), std::nullopt};
  }
  if (line.substr(0, firstSpace) != "GET") {
    return {Reply({405, "<!doctype html><title>Method not allowed</title>"}), std::nullopt};
  }
  std::string target(line.substr(firstSpace + 1, secondSpace - firstSpace - 1));
  return {Reply(answer(target)), std::move(target)};
}

}  // namespace zura::platform::detail
