/*
 * Answers are built by chained setters, queued, and played from the front by the call operator. A
 * scripted failure throws before any body; otherwise the body goes to the sink in blocks, and then
 * the reply is returned or a drop is thrown. Queue and record live in the object, so a client
 * should get it by std::ref: a copy would use up answers of its own.
 */
#pragma once
// A scripted stand-in for the HTTP service: each request takes the next scripted answer, and every
// request is recorded, so the client's protocol is tested without a server.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/http.h"

namespace zura::test {

struct FakeAnswer {
  int status = 200;
  platform::http::Headers headers;
  std::string body;
  // Must be above zero, as it is the step of the delivery loop.
  size_t blockSize = 16 * 1024;
  // Breaks the connection after this many body bytes.
  std::optional<size_t> dropAfter;
  // Fails before any reply.
  std::optional<platform::http::HttpError::Kind> failure;

  FakeAnswer& Status(int value) { return status = value, *this; }
  FakeAnswer& Headers(platform::http::Headers value) { return headers = std::move(value), *this; }
  FakeAnswer& Body(std::string value) { return body = std::move(value), *this; }
  FakeAnswer& BlockSize(size_t value) { return blockSize = value, *this; }
  FakeAnswer& DropAfter(size_t value) { return dropAfter = value, *this; }
  FakeAnswer& Failure(platform::http::HttpError::Kind value) { return failure = value, *this; }
};

class FakeTransport {
 public:
  void Answer(FakeAnswer answer) { answers_.push_back(std::move(answer)); }
  void Answer(int status, std::string body, platform::http::Headers headers = {}) {
    answers_.push_back(FakeAnswer().Status(status).Headers(std::move(headers)).Body(std::move(body)));
  }

  platform::http::Response operator()(const platform::http::Request& request, const platform::http::BodySink& sink) {
    // Recorded before anything can throw, so failed and unscripted requests count too.
    requests.push_back(request);
    if (answers_.empty()) throw platform::http::HttpError(platform::http::HttpError::Kind::CannotConnect, "unscripted");
    const FakeAnswer answer = std::move(answers_.front());
    answers_.pop_front();
    if (answer.failure) throw platform::http::HttpError(*answer.failure, "scripted failure");
    const platform::http::Response response{answer.status, answer.headers};
    // A limit past the body is clamped to it, and the drop still follows. With a 40000-byte body,
    // the default block size and a limit of 20000, the sink gets 16384 and then 3616 bytes before
    // Dropped is thrown.
    const size_t end = answer.dropAfter ? std::min(*answer.dropAfter, answer.body.size()) : answer.body.size();
    for (size_t at = 0; at < end; at += answer.blockSize) {
      sink(response, std::string_view(answer.body).substr(at, std::min(answer.blockSize, end - at)));
    }
    if (answer.dropAfter) throw platform::http::HttpError(platform::http::HttpError::Kind::Dropped, "scripted drop");
    return response;
  }

  // Zero once every scripted answer has been taken.
  size_t Pending() const { return answers_.size(); }

  std::vector<platform::http::Request> requests;

 private:
  std::deque<FakeAnswer> answers_;
};

}  // namespace zura::test
