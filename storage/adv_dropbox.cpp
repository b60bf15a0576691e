#include "storage/adv_dropbox.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>

#include "platform/browser.h"
#include "platform/file.h"
#include "platform/ui/message_pump.h"
#include "storage/content_hash.h"
#include "storage/dropbox_replies.h"
#include "util/ascii_case.h"

namespace zura::storage {

namespace http = platform::http;
using std::chrono::milliseconds;

namespace {

// An error answer is read only far enough to find its kind.
constexpr size_t kMaxErrorBody = 64 * 1024;
// A listing page of 2,000 entries is well under a megabyte; a reply far beyond that is not one.
constexpr size_t kMaxJsonReply = 16 * 1024 * 1024;
// A listing that keeps announcing more pages beyond this is not believed.
constexpr int kMaxListingPages = 10000;
// Received blocks are gathered to this size before they are written: on a slow link the HTTP layer
// hands over whatever arrived, often a few KiB, and one write per megabyte keeps the disk out of
// the way; it is no weight on memory either. Progress is reported for every received block (at
// most the HTTP layer's 512 KiB), and the window processes its messages every few tens of
// milliseconds of them, so it stays responsive at any speed.
constexpr size_t kWriteBlock = 1024 * 1024;

bool IsSuccess(int status) { return status >= 200 && status <= 299; }
bool IsTransient(int status) { return status == 429 || (status >= 500 && status <= 599); }

std::string WithoutQuery(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

std::string Join(const std::string& base, const char* path) {
  std::string url = base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + path;
}

// Retry-After in seconds; the HTTP-date form is not used by the service.
std::optional<milliseconds> RetryAfter(const http::Headers& headers) {
  const std::string* value = http::FindHeader(headers, "Retry-After");
  if (value == nullptr || value->empty() || value->size() > 9) return std::nullopt;
  long seconds = 0;
  for (const char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  return std::chrono::seconds(seconds);
}

// "bytes START-END/TOTAL" → START.
std::optional<std::int64_t> RangeStart(const http::Headers& headers) {
  const std::string* value = http::FindHeader(headers, "Content-Range");
  long long start = 0;
  if (value == nullptr || std::sscanf(value->c_str(), "bytes %lld-", &start) != 1) return std::nullopt;
  return start;
}

// A connection that broke on every attempt; callers say what failed.
class EConnectionLost : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EReplyTooLarge : public std::runtime_error {
 public:
  EReplyTooLarge() : std::runtime_error("reply too large") {}
};

void PauseResponsively(milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  for (;;) {
    platform::ui::ProcessPendingMessages();
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, milliseconds(20)));
  }
}

}  // namespace

// The attempts of one request: retries, the one renewal of an expired token, and the reading of
// error answers. Successful reply blocks go to the caller's sink.
class TAdvDropBox::Exchange {
 public:
  using RequestFactory = std::function<http::Request()>;
  using BlockSink = std::function<void(const http::Response&, std::string_view)>;

  Exchange(TAdvDropBox& client, bool authorized, bool reportProgress)
      : client_(client), authorized_(authorized), reportProgress_(reportProgress) {}

  // Runs the request until it succeeds or may not be repeated; returns the last reply, with the
  // body of an error answer. onAttempt runs before each attempt, so the sink can start over.
  // isComplete, when given, judges a successful reply: one that ended early counts as a dropped
  // connection, since a reply without Content-Length that is cut short can look like a whole one.
  Reply Run(const RequestFactory& makeRequest, const BlockSink& onSuccessBlock, const std::function<void()>& onAttempt,
            const std::function<bool()>& isComplete = nullptr) {
    bool renewed = false;
    for (int attempt = 1;; ++attempt) {
      const bool last = attempt >= client_.Retry.MaxAttempts;
      http::Request request = makeRequest();
      request.userAgent = client_.Agent;
      request.idleTimeout = client_.Retry.IdleTimeout;
      if (authorized_) request.headers.emplace_back("Authorization", "Bearer " + client_.Tokens.AccessToken);
      if (onAttempt) onAttempt();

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
        if (last || !isComplete || isComplete()) return reply;
        Pause(Backoff(attempt));
        continue;
      }
      if (reply.status == 401 && authorized_ && !renewed && !client_.Tokens.RefreshToken.empty() &&
          dropbox::ErrorTag(reply.body) == "expired_access_token") {
        renewed = true;
        if (!client_.RefreshAccess()) return reply;
        --attempt;  // the renewal is not one of the attempts
        continue;
      }
      if (last || !IsTransient(reply.status)) return reply;
      milliseconds wait = Backoff(attempt);
      if (reply.status == 429) {
        if (const std::optional<milliseconds> asked = RetryAfter(reply.headers)) {
          if (*asked > client_.Retry.MaxRetryAfter) return reply;
          wait = *asked;
        }
      }
      Pause(wait);
    }
  }

 private:
  milliseconds Backoff(int attempt) const { return client_.Retry.FirstBackoff * (1 << std::min(attempt - 1, 10)); }
  void Pause(milliseconds duration) const {
    if (client_.Sleep) {
      client_.Sleep(duration);
    } else {
      PauseResponsively(duration);
    }
  }

  TAdvDropBox& client_;
  bool authorized_;
  bool reportProgress_;
};

TAdvDropBox::TAdvDropBox() : Transport(&http::Send), Sleep(&PauseResponsively), OpenBrowser(&platform::OpenInBrowser) {}

TAdvDropBox::Reply TAdvDropBox::Call(const std::string& url, const std::string& contentType, const std::string& body,
                                     bool authorized) {
  std::string received;
  const auto makeRequest = [&] {
    http::Request request;
    request.url = url;
    request.headers.emplace_back("Content-Type", contentType);
    request.body = body;
    return request;
  };
  const auto onBlock = [&](const http::Response&, std::string_view block) {
    if (received.size() + block.size() > kMaxJsonReply) throw EReplyTooLarge();
    received.append(block);
  };
  try {
    Reply reply =
        Exchange(*this, authorized, /*reportProgress=*/true).Run(makeRequest, onBlock, [&] { received.clear(); });
    if (IsSuccess(reply.status)) reply.body = std::move(received);
    return reply;
  } catch (const EReplyTooLarge&) {
    return Reply{200, {}, std::string()};  // read as a reply without the expected content
  }
}

bool TAdvDropBox::TestTokens() {
  if (Tokens.AccessToken.empty()) return false;
  const std::string url = Join(Endpoints.Api, "/2/users/get_current_account");
  // The endpoint takes no argument, which it wants as the JSON null ("{}" is refused).
  const Reply reply = Call(url, "application/json", "null", /*authorized=*/true);
  if (IsSuccess(reply.status)) return !dropbox::AccountId(reply.body).empty();
  if (IsTransient(reply.status)) throw std::runtime_error("Cannot open URL " + WithoutQuery(url));
  return false;
}

bool TAdvDropBox::RefreshAccess() {
  if (Tokens.RefreshToken.empty()) return false;
  const std::string url = Join(Endpoints.Api, "/oauth2/token");
  const std::string form = dropbox::FormEncode({{"grant_type", "refresh_token"},
                                                {"refresh_token", Tokens.RefreshToken},
                                                {"client_id", App.Key},
                                                {"client_secret", App.Secret}});
  const Reply reply = Call(url, "application/x-www-form-urlencoded", form, /*authorized=*/false);
  if (IsTransient(reply.status)) throw std::runtime_error("Cannot open URL " + WithoutQuery(url));
  if (!IsSuccess(reply.status)) return false;
  std::string token = dropbox::AccessTokenOf(reply.body);
  if (token.empty()) return false;
  Tokens.AccessToken = std::move(token);
  return true;
}

void TAdvDropBox::GetDriveInfo() {
  drive_.Clear();
  TCloudItems listing;
  Reply reply = Call(Join(Endpoints.Api, "/2/files/list_folder"), "application/json", dropbox::ListFolderBody(),
                     /*authorized=*/true);
  std::string previousCursor;
  for (int page = 0; page < kMaxListingPages; ++page) {
    // A reply that is not a listing leaves Drive empty: the version check then reports that no
    // package was found. So does a listing whose later page fails, as it would be incomplete.
    if (!IsSuccess(reply.status)) return;
    std::optional<dropbox::ListingPage> parsed = dropbox::ParseListingPage(reply.body);
    if (!parsed) return;
    for (TCloudItem& item : parsed->entries) listing.Add(std::move(item));
    if (!parsed->hasMore) {
      drive_ = std::move(listing);
      return;
    }
    if (parsed->cursor.empty() || parsed->cursor == previousCursor) return;
    previousCursor = parsed->cursor;
    reply = Call(Join(Endpoints.Api, "/2/files/list_folder/continue"), "application/json",
                 dropbox::ListFolderContinueBody(parsed->cursor), /*authorized=*/true);
  }
}

void TAdvDropBox::SaveTokens() { WriteTokenFile(); }

bool TAdvDropBox::Download(const TCloudItem& item, const std::string& targetFile) {
  const std::string url = Join(Endpoints.Content, "/2/files/download");
  const std::string argument = dropbox::DownloadArgument(item.Path.empty() ? "/" + item.FileName : item.Path);
  const std::string what = "Download of \"" + item.FileName + "\" failed: ";

  platform::ReplacingFileWriter file(targetFile);
  ContentHasher hasher;
  std::string pending;  // received, not yet written
  pending.reserve(kWriteBlock);
  std::int64_t received = 0;  // bytes of the item held, written or pending
  bool firstBlock = true;

  const auto startOver = [&] {
    file.Truncate();
    hasher.Reset();
    pending.clear();
    received = 0;
  };
  const auto makeRequest = [&] {
    http::Request request;
    request.url = url;
    request.headers.emplace_back("Dropbox-API-Arg", argument);
    // After a broken connection, ask only for the rest.
    if (received > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(received) + "-");
    return request;
  };
  const auto onBlock = [&](const http::Response& head, std::string_view block) {
    if (firstBlock) {
      firstBlock = false;
      if (head.status == 206) {
        if (RangeStart(head.headers) != received) throw EDownloadError(what + "the service sent the wrong part");
      } else if (received > 0) {
        startOver();  // the whole item again
      }
    }
    if (static_cast<std::int64_t>(block.size()) > item.Size - received) {
      throw EDownloadError(what + "the service sent more than " + std::to_string(item.Size) + " bytes");
    }
    pending.append(block);
    hasher.Update(block);
    received += static_cast<std::int64_t>(block.size());
    if (pending.size() >= kWriteBlock) {
      file.Write(pending);
      pending.clear();
    }
    ReportProgress(item.FileName, received, item.Size);
  };

  Reply reply;
  try {
    reply = Exchange(*this, /*authorized=*/true, /*reportProgress=*/false)
                .Run(
                    makeRequest, onBlock, [&] { firstBlock = true; }, [&] { return received >= item.Size; });
  } catch (const EConnectionLost&) {
    throw EDownloadError(what + "the connection was lost after " + std::to_string(received) + " of " +
                         std::to_string(item.Size) + " bytes");
  }
  if (!IsSuccess(reply.status)) {
    throw EDownloadError(what + "the service answered with status " + std::to_string(reply.status));
  }
  if (const std::string* result = http::FindHeader(reply.headers, "Dropbox-API-Result")) {
    const std::optional<std::int64_t> size = dropbox::ResultSize(*result);
    if (size && *size != item.Size) {
      throw EDownloadError(what + "the item is now " + std::to_string(*size) + " bytes, not " +
                           std::to_string(item.Size));
    }
  }
  if (received != item.Size) {
    throw EDownloadError(what + "received " + std::to_string(received) + " of " + std::to_string(item.Size) + " bytes");
  }
  if (!item.ContentHash.empty() && hasher.HexDigest() != AsciiLowerCase(item.ContentHash)) {
    throw EDownloadError(what + "the content does not match its hash");
  }
  file.Write(pending);
  file.Commit();
  return true;
}

}  // namespace zura::storage
