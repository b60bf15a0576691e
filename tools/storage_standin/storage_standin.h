#pragma once
// A local stand-in of the storage service's HTTP API v2, so the storage client is tested over real
// HTTP without the internet. It serves a folder as the storage root on 127.0.0.1 and speaks the
// subset the client uses:
//
//   POST /2/users/get_current_account        bearer token test
//   POST /2/files/list_folder[/continue]     the listing, in pages of Settings::pageSize
//   POST /2/files/download                   Dropbox-API-Arg in, Dropbox-API-Result out, Range -> 206
//   POST /oauth2/token                       authorization_code (+ PKCE S256) and refresh_token: a
//                                            refresh token from an exchange that sent the client
//                                            secret needs the secret; one from a PKCE exchange
//                                            without it is renewed with client_id alone
//   GET  /oauth2/authorize                   redirects at once to the loopback redirect_uri
//
// Revisions: a file's "rev" is derived from its path and content, so replacing a file changes it
// even at the same size, and "rev:<rev>" as a download's path serves the file whose current
// content has that revision. The stand-in keeps no history: a revision that was replaced answers
// 409 path/not_found, as the service answers one it no longer holds. Ranges: one range answers
// 206 with "Content-Range: bytes A-B/SIZE" (suffix "-N" and open "A-" ranges as HTTP allows), an
// unsatisfiable one 416 with "bytes */SIZE", several ranges 200 with the whole file, as a server
// that does not do multi-range answers.
//
// Test switches come in two forms: this class for native tests, and control endpoints under
// /_standin/ for tests in another process (the Windows tests under Wine talk to the program
// zura-storage-standin):
//
//   POST   /_standin/settings          a JSON object of the keys below; given keys replace, "faults" merge
//   POST   /_standin/expire-tokens     every access token issued so far answers 401 expired_access_token
//   PUT    /_standin/files/NAME        writes the body as the file NAME ("a/b" for a sub-folder)
//   PUT    /_standin/folders/NAME      creates the folder
//   DELETE /_standin/files/NAME        removes the file or folder
//   GET    /_standin/count?endpoint=P  the number of requests to the path P, as decimal text
//   GET    /_standin/bytes[?endpoint=P] body bytes sent in replies to the path P (without P: to
//                                      every endpoint of the service), as decimal text
//   DELETE /_standin/counters          sets every counter back to 0
//   GET    /_standin/access-token      the access token that /oauth2/token issued last, as text
//   any    /_standin/echo              {"method", "headers": [[name, value]...], "body"} of the request
//   POST   /_standin/instances         (program only) a new, separate stand-in with a fresh root, set
//                                      up by the JSON body; answers its URL as text (its root in the
//                                      header X-Standin-Root). Tests running in parallel each take one.
//   DELETE /_standin/instances/PORT    ends that stand-in and removes its root
//
// JSON keys: root, access_token, refresh_token, refresh_token_pkce, app_key, app_secret, account_id,
// page_size, order, deleted, block_size, chunked, and "faults": {reject_tokens, empty_root,
// download_error, wrong_content_hash, malformed_json, deny_sign_in, cut_after, slow_ms,
// rate_limited, retry_after, server_errors, server_error_status, ignore_range,
// change_revision_after, corrupt_ranges, refuse_ranges, endpoint}; plus the action
// "expire_tokens": true.
// The stand-in logs no token, code or request body.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zura::standin {

struct Faults {
  bool rejectTokens = false;          // every access token, refresh token and sign-in code is refused (a revoked app)
  bool emptyRoot = false;             // the root lists no entries
  bool downloadError = false;         // downloads answer 409 path/not_found with a JSON body
  bool wrongContentHash = false;      // listings report a content_hash that matches no file
  bool malformedJson = false;         // JSON replies with status 200 are cut in half
  bool denySignIn = false;            // the authorize page redirects with error=access_denied
  std::int64_t cutAfter = -1;         // a download's connection is closed after this many body bytes
  std::chrono::milliseconds slow{0};  // waited before every reply, and before every download block
  int rateLimited = 0;                // the next N requests answer 429 with Retry-After: retryAfter
  int retryAfter = 1;                 // seconds
  int serverErrors = 0;               // the next N requests answer serverErrorStatus
  int serverErrorStatus = 503;
  bool ignoreRange = false;  // downloads answer 200 with the whole file whatever Range asks
  // A range that ends before the file does is answered with its middle byte changed, as by a
  // broken cache on the way; the whole file and its last bytes stay right.
  bool corruptRanges = false;
  // Every range is answered 416 with no body: a client that cannot read ranges reads the whole
  // file, and no bytes go to the refused attempt (benchmarks compare that whole download).
  bool refuseRanges = false;
  // When N > 0: right after a file's Nth download request since this was set, the file's content
  // changes (a byte is appended), so its revision changes in the middle of an update.
  int changeRevisionAfter = 0;
  std::string endpoint;  // when set, the faults touch only this path ("/2/files/download")
};

struct Settings {
  // Served as the storage root. Empty: a fresh temporary folder that the stand-in removes at the end.
  std::filesystem::path root;
  std::string accessToken;   // accepted bearer token, besides those that /oauth2/token issues
  std::string refreshToken;  // accepted refresh token, besides those that /oauth2/token issues
  // Whether refreshToken counts as issued through a PKCE exchange, renewed with client_id alone;
  // otherwise it needs the secret, as one issued through an exchange that sent the secret.
  bool refreshTokenPkce = false;
  std::string appKey;     // client_id of the token and authorize endpoints
  std::string appSecret;  // client_secret, checked whenever a client sends one
  std::string accountId = "dbid:AAStandInAccount0000000000000000001";
  std::size_t pageSize = 2000;         // entries per listing page at most (the request's limit also counts)
  std::vector<std::string> order;      // listing order of the root: these names first, the rest after
  std::vector<std::string> deleted;    // names listed as deleted entries (at their place in order)
  std::size_t blockSize = 128 * 1024;  // bytes per download write (and per slow-reply delay)
  bool chunked = false;                // downloads without Content-Length (the service does not promise one)
  Faults faults;
};

class StorageStandin {
 public:
  // Starts serving at once on 127.0.0.1, on the given port or (0) one the system chooses.
  explicit StorageStandin(Settings settings, int port = 0);
  ~StorageStandin();
  StorageStandin(const StorageStandin&) = delete;
  StorageStandin& operator=(const StorageStandin&) = delete;

  int Port() const;
  std::string Url() const;  // "http://127.0.0.1:PORT", the base of every endpoint
  std::filesystem::path Root() const;

  // Changes the settings while the stand-in runs; requests already being answered keep the old ones.
  void Update(const std::function<void(Settings&)>& change);
  void SetFaults(const Faults& faults);
  // Applies a JSON object of the keys listed at the top; throws std::invalid_argument when it is bad.
  void ApplyJson(std::string_view json);

  // Every access token accepted so far now answers 401 expired_access_token; a refresh issues a
  // token that is accepted.
  void ExpireAccessTokens();
  // The access token that /oauth2/token issued last; empty when it issued none.
  std::string IssuedAccessToken() const;

  // Requests that reached the endpoint (its path, e.g. "/2/files/download"), faulted ones included.
  int RequestCount(std::string_view endpoint) const;
  // Body bytes sent in replies to the endpoint; with an empty endpoint, to all of the service's.
  std::int64_t BytesSent(std::string_view endpoint) const;
  void ResetCounters();

  // Lets /_standin/instances create further stand-ins (the program turns this on).
  void AllowInstances();

  // Logs one line per request (method, path, status; never a header, query or body). Set it
  // before the first request.
  void SetLogger(std::function<void(const std::string& line)> logger);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// The service's content hash: SHA-256 over the concatenated SHA-256 digests of the file's 4 MiB
// blocks (no block for an empty file), as 64 lower-case hex digits.
std::string ContentHash(std::string_view bytes);
std::string ContentHashOfFile(const std::filesystem::path& file);

}  // namespace zura::standin
