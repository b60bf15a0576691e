#pragma once
// The Dropbox client over the service's HTTP API v2 with OAuth 2 bearer tokens.
//
// Failures: a request that cannot be made raises "Cannot open URL %s" (the address without its
// query), an HTTP layer that cannot start "Unable to initialize Wininet". 429 is retried after
// Retry-After, 5xx and dropped connections after a growing pause, at most Retry.MaxAttempts
// attempts in all; 400 and 401 are final, except that an expired access token is renewed once
// through the refresh token, when one is held, and the request repeated.

#include <chrono>
#include <functional>
#include <string>

#include "platform/http.h"
#include "storage/cloud_storage.h"

namespace zura::storage {

class PkceSignIn;

// The service's addresses, scheme and host (and port), without a trailing slash. They come from
// the deployment settings; tests point them at the local stand-in.
struct TServiceEndpoints {
  std::string Api;      // https://api.dropboxapi.com
  std::string Content;  // https://content.dropboxapi.com
  std::string Auth;     // https://www.dropbox.com (the sign-in pages)
};

using HttpTransport =
    std::function<platform::http::Response(const platform::http::Request&, const platform::http::BodySink&)>;
using Sleeper = std::function<void(std::chrono::milliseconds)>;

struct TRetryPolicy {
  int MaxAttempts = 3;
  std::chrono::milliseconds FirstBackoff{500};  // doubled for each further attempt
  // A Retry-After beyond this is not waited for: the request fails as if not retried.
  std::chrono::milliseconds MaxRetryAfter{std::chrono::seconds(60)};
  std::chrono::milliseconds IdleTimeout{std::chrono::seconds(60)};
};

class TAdvDropBox : public TCloudStorage {
 public:
  TAdvDropBox();

  TServiceEndpoints Endpoints;
  TRetryPolicy Retry;
  // How requests travel: the platform's HTTP service unless a test puts a fake in.
  HttpTransport Transport;
  // How the client waits between attempts: by default in short steps that let the window
  // process its messages.
  Sleeper Sleep;

  // The sign-in (dropbox_sign_in.cpp): the loopback address the service sends the browser back
  // to, registered with the service for the app (matched exactly, port included), and how the
  // system browser is opened (platform::OpenInBrowser unless a test scripts a browser).
  std::string RedirectUrl;
  std::function<bool(const std::string& url)> OpenBrowser;

  bool TestTokens() override;
  // With the app's key alone, as a token from a PKCE exchange is renewed; only when the service
  // wants more and the app has a secret (a token from an exchange that sent it), once more with it.
  bool RefreshAccess() override;
  void GetDriveInfo() override;
  void SaveTokens() override;
  // The service's sign-in in the system browser: the authorization code flow with PKCE (S256)
  // and a refresh token asked for, the redirect answered by a loopback listener of ours, while
  // our modal window (AuthFormSettings) waits for it. After a successful code exchange the new
  // tokens are held and OnReceivedAccessToken runs; OnAuthFormClose follows in every case. A
  // service that cannot be reached raises "Cannot open URL %s" before any window opens.
  void DoAuth() override;
  // The sign-in's code exchange: trades a granted sign-in's code and verifier (never the app's
  // secret) for tokens at the service's /oauth2/token and holds them. Raises, with the reason and
  // never a token, when the service cannot be reached, refuses the code, or answers without an
  // access token.
  void RedeemSignInCode(const PkceSignIn& signIn);
  using TCloudStorage::Download;
  // Streams the item, at its listed revision when it has one, to a temporary file beside
  // targetFile (or into keptPart) and moves that over targetFile only when the reply is complete:
  // status 2xx, exactly the item's size (and the size the reply's Dropbox-API-Result states), and
  // the item's content hash when the listing gave one. Otherwise raises EDownloadError
  // (ERevisionGone when the revision is no longer there) and leaves targetFile as it was.
  //
  // With keptPart, a part kept by an earlier run is continued ("Range: bytes=N-") when its state
  // names the item's revision, size and content hash (the hash is needed: it is what proves the
  // joined bytes at the end) and every block it records still hashes to its digest; anything else
  // starts over from the first byte, and so does a resumed request that the service answers with
  // the whole item. The part and its state stay after a failure that the next run may get past (a
  // lost connection, an error status after the retries, a kill); they are removed when the bytes
  // are known to be worthless (content hash or size wrong, the revision gone).
  bool Download(const TCloudItem& item, const std::string& targetFile, const std::string& keptPart) override;
  // One range per request ("Range: bytes=A-B", never several ranges in one request: servers
  // mishandle them), at "rev:" when the item has a revision; accepted only as a 206 whose
  // Content-Range names exactly that range of a whole of the item's size.
  void ReadRange(const TCloudItem& item, std::uint64_t offset, std::uint64_t length, const TRangeSink& sink,
                 const TProgressSpan& progress) override;

 protected:
  std::string ServiceName() const override { return "Dropbox"; }

 private:
  struct Reply {
    int status = 0;
    platform::http::Headers headers;
    std::string body;
  };
  class Exchange;

  // One JSON call: the reply of the last attempt, its body read whole (up to a limit).
  Reply Call(const std::string& url, const std::string& contentType, const std::string& body, bool authorized);
};

}  // namespace zura::storage
