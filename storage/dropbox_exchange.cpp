/*
 * Sends one request as often as its outcome allows. Each round of Run builds the request, streams
 * the reply and then returns it, throws, or pauses and goes round again. Successful blocks go
 * straight to the caller's sink, while error bodies are gathered in the reply, where their tag
 * decides about a token renewal. Pauses keep the window's messages moving unless the client has
 * its own Sleep.
 */
#include "storage/dropbox_exchange.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "platform/ui/message_pump.h"
#include "storage/dropbox_replies.h"

namespace zura::storage {

namespace http = platform::http;
using std::chrono::milliseconds;

namespace {

// An error answer is read only far enough to find its kind.
constexpr size_t kMaxErrorBody = 64 * 1024;

// Retry-After in seconds; the HTTP-date form is not used by the service.
std::optional<milliseconds> RetryAfter(const http::Headers& headers) {
  const std::string* value = http::FindHeader(headers, "Retry-After");
  // Nine digits give at most 999999999, which fits even a 32-bit long, so the loop below cannot
  // overflow.
  if (value == nullptr || value->empty() || value->size() > 9) return std::nullopt;
  long seconds = 0;
  for (const char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  return std::chrono::seconds(seconds);
}

}  // namespace

namespace dropbox_detail {

std::string WithoutQuery(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

std::string Join(const std::string& base, const char* path) {
  std::string url = base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + path;
}

void PauseResponsively(milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  for (;;) {
    platform::ui::ProcessPendingMessages();
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return;
    // Sleeps in slices of at most 20 ms so messages are seen to between them; the last slice is
    // cut to end on time.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, milliseconds(20)));
  }
}

}  // namespace dropbox_detail

using namespace dropbox_detail;

TAdvDropBox::Reply TAdvDropBox::Exchange::Run(const RequestFactory& makeRequest, const BlockSink& onSuccessBlock,
                                              const std::function<void()>& onAttempt,
                                              const std::function<bool()>& isComplete) {
  bool renewed = false;
  for (int attempt = 1;; ++attempt) {
    const bool last = attempt >= client_.Retry.MaxAttempts;
    // Built anew each round: Download's factory asks from the bytes received so far, so a retry
    // resumes. It runs before onAttempt, so it still sees the state the previous attempt left.
    http::Request request = makeRequest();
    request.userAgent = client_.Agent;
    request.idleTimeout = client_.Retry.IdleTimeout;
    // Read from the client each round, so a token replaced by the renewal below is the one sent.
    if (authorized_) request.headers.emplace_back("Authorization", "Bearer " + client_.Tokens.AccessToken);
    if (onAttempt) onAttempt();

    // Fresh for each attempt, so the error text of a broken one cannot run into the next.
    Reply reply;
    std::int64_t position = 0;
    try {
      const http::Response response =
          client_.Transport(request, [&](const http::Response& head, std::string_view block) {
            position += static_cast<std::int64_t>(block.size());
            const bool success = IsSuccess(head.status);
            if (success) {
              onSuccessBlock(head, block);
            } else if (reply.body.size() < kMaxErrorBody) {
              // Bytes past the limit are dropped but the transfer is not stopped.
              reply.body.append(block.substr(0, kMaxErrorBody - reply.body.size()));
            }
            if (reportProgress_) {
              client_.ReportProgress(std::string(), position, 0);
            } else if (!success) {
              client_.messagePump_.Breathe();
            }
          });
      reply.status = response.status;
      reply.headers = response.headers;
    } catch (const http::HttpError& error) {
      switch (error.kind()) {
        case http::HttpError::Kind::CannotStart:
          throw std::runtime_error("Unable to initialize Wininet");
        case http::HttpError::Kind::CannotConnect:
          throw std::runtime_error("Cannot open URL " + WithoutQuery(request.url));
        case http::HttpError::Kind::Dropped:
          if (last) throw EConnectionLost("Cannot open URL " + WithoutQuery(request.url));
          Pause(Backoff(attempt));
          continue;
      }
    }

    if (IsSuccess(reply.status)) {
      // On the last attempt even an incomplete success is returned, so the caller must check the
      // length itself, as Download does.
      if (last || !isComplete || isComplete()) return reply;
      Pause(Backoff(attempt));
      continue;
    }
    if (reply.status == 401 && authorized_ && !renewed && !client_.Tokens.RefreshToken.empty() &&
        dropbox::ErrorTag(reply.body) == "expired_access_token") {
      // Set before renewing, so a second expired answer is returned instead of renewing forever.
      renewed = true;
      if (!client_.RefreshAccess()) return reply;
      // Cancels the loop's increment: a renewal during attempt 3 is followed by attempt 3 again,
      // even if that is the last.
      --attempt;  // the renewal is not one of the attempts
      continue;
    }
    if (last || !IsTransient(reply.status)) return reply;
    milliseconds wait = Backoff(attempt);
    if (reply.status == 429) {
      if (const std::optional<milliseconds> asked = RetryAfter(reply.headers)) {
        // A longer wait than the client allows ends the attempts at once, and the caller gets the
        // 429.
        if (*asked > client_.Retry.MaxRetryAfter) return reply;
        wait = *asked;
      }
    }
    Pause(wait);
  }
}

milliseconds TAdvDropBox::Exchange::Backoff(int attempt) const {
  // Doubles per attempt: 1, 2, 4 times FirstBackoff for attempts 1, 2, 3. The exponent stops at
  // 10, so from attempt 11 on it stays at 1024 times and the shift stays in range.
  return client_.Retry.FirstBackoff * (1 << std::min(attempt - 1, 10));
}

void TAdvDropBox::Exchange::Pause(milliseconds duration) const {
  if (client_.Sleep) {
    client_.Sleep(duration);
  } else {
    PauseResponsively(duration);
  }
}

}  // namespace zura::storage
