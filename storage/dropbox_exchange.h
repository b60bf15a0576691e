#pragma once
// Inside the Dropbox client: the attempts of one request, and what its operations share about
// replies. Not for other callers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "storage/adv_dropbox.h"

namespace zura::storage {

namespace dropbox_detail {

// Received blocks are gathered to this size before they are written: on a slow link the HTTP layer
// hands over whatever arrived, often a few KiB, and one write per megabyte keeps the disk out of
// the way; it is no weight on memory either. Progress is reported for every received block (at
// most the HTTP layer's 512 KiB), and the window processes its messages every few tens of
// milliseconds of them, so it stays responsive at any speed.
constexpr size_t kWriteBlock = 1024 * 1024;

inline bool IsSuccess(int status) { return status >= 200 && status <= 299; }
inline bool IsTransient(int status) { return status == 429 || (status >= 500 && status <= 599); }

std::string WithoutQuery(const std::string& url);
// base without its trailing slashes, then path.
std::string Join(const std::string& base, const char* path);

// A connection that broke on every attempt; callers say what failed.
class EConnectionLost : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Waits while letting the window process its messages.
void PauseResponsively(std::chrono::milliseconds duration);

}  // namespace dropbox_detail

// The attempts of one request: retries, the one renewal of an expired token, and the reading of
// error answers. Successful reply blocks go to the caller's sink.
class TAdvDropBox::Exchange {
 public:
  using RequestFactory = std::function<platform::http::Request()>;
  using BlockSink = std::function<void(const platform::http::Response&, std::string_view)>;

  Exchange(TAdvDropBox& client, bool authorized, bool reportProgress)
      : client_(client), authorized_(authorized), reportProgress_(reportProgress) {}

  // Runs the request until it succeeds or may not be repeated; returns the last reply, with the
  // body of an error answer. onAttempt runs before each attempt, so the sink can start over.
  // isComplete, when given, judges a successful reply: one that ended early counts as a dropped
  // connection, since a reply without Content-Length that is cut short can look like a whole one.
  // Throws EConnectionLost when the connection broke on the last attempt.
  Reply Run(const RequestFactory& makeRequest, const BlockSink& onSuccessBlock, const std::function<void()>& onAttempt,
            const std::function<bool()>& isComplete = nullptr);

 private:
  std::chrono::milliseconds Backoff(int attempt) const;
  void Pause(std::chrono::milliseconds duration) const;

  TAdvDropBox& client_;
  bool authorized_;
  bool reportProgress_;
};

}  // namespace zura::storage
