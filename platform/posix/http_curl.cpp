// The http service on libcurl. One easy handle per request: the updater makes a handful of
// requests per run, so connection reuse would buy nothing worth its shared state.

#include <curl/curl.h>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

#include "platform/http.h"
#include "platform/http_url.h"

namespace zura::platform::http {

namespace {

// The most libcurl hands the write callback at a time. What it does hand is what one receive
// returned, which on loopback is often only 16 KiB: a GiB still arrives in tens of thousands of
// blocks, each a progress event, and those cost under one per cent of the download.
constexpr long kReceiveBufferBytes = 512 * 1024;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

void GlobalInit() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) {
    throw HttpError(HttpError::Kind::CannotStart, std::string("libcurl: ") + curl_easy_strerror(result));
  }
}

void Append(HeaderList& list, const std::string& line) {
  curl_slist* extended = curl_slist_append(list.get(), line.c_str());
  if (!extended) throw HttpError(HttpError::Kind::CannotStart, "libcurl: out of memory");
  list.release();
  list.reset(extended);
}

// What one transfer collects while libcurl runs it. Exceptions must not unwind through libcurl's
// C frames, so the callbacks park them here and Send rethrows them.
struct Transfer {
  CURL* easy = nullptr;
  const BodySink* sink = nullptr;
  Response response;
  std::exception_ptr failure;

  // libcurl's own low-speed limit averages over several seconds, so after a fast start it notices
  // a stall late; the idle timeout is kept here instead, from the last byte that moved.
  std::chrono::milliseconds idleTimeout{0};
  std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
  curl_off_t lastDownloaded = 0;
  curl_off_t lastUploaded = 0;
  bool idleExpired = false;

  void Touch() { lastActivity = std::chrono::steady_clock::now(); }
};

std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return line;
}

size_t OnHeader(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  transfer->Touch();
  const std::string_view line = TrimLineEnd(std::string_view(data, size * count));
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim reply (100 Continue, a proxy's CONNECT answer) came before.
    transfer->response.headers.clear();
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    transfer->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  try {
    if (transfer->response.status == 0) {
      long status = 0;
      curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
      transfer->response.status = static_cast<int>(status);
    }
    (*transfer->sink)(transfer->response, std::string_view(data, size * count));
    // The time the sink took (the window's pending messages, a box) is not the network's idleness.
    transfer->Touch();
    return size * count;
  } catch (...) {
    transfer->failure = std::current_exception();
    return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
  }
}

// libcurl calls this often while bytes move and about once a second while they do not.
int OnProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* transfer = static_cast<Transfer*>(context);
  if (downloaded != transfer->lastDownloaded || uploaded != transfer->lastUploaded) {
    transfer->lastDownloaded = downloaded;
    transfer->lastUploaded = uploaded;
    transfer->Touch();
    return 0;
  }
  if (std::chrono::steady_clock::now() - transfer->lastActivity < transfer->idleTimeout) return 0;
  transfer->idleExpired = true;
  return 1;  // makes libcurl stop with CURLE_ABORTED_BY_CALLBACK
}

HttpError::Kind KindOf(CURLcode code, CURL* easy) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return HttpError::Kind::CannotConnect;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
      return HttpError::Kind::CannotStart;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_ABORTED_BY_CALLBACK: {
      // The connect timeout or the idle timeout: which one, the connection tells.
      curl_off_t connectMicros = 0;
      curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectMicros);
      return connectMicros > 0 ? HttpError::Kind::Dropped : HttpError::Kind::CannotConnect;
    }
    default:
      return HttpError::Kind::Dropped;
  }
}

}  // namespace

Response Send(const Request& request, const BodySink& sink) {
  std::string whyNot;
  const std::optional<Url> url = ParseUrl(request.url, &whyNot);
  if (!url) throw HttpError(HttpError::Kind::CannotConnect, whyNot);

  GlobalInit();
  EasyHandle easy(curl_easy_init());
  if (!easy) throw HttpError(HttpError::Kind::CannotStart, "libcurl: cannot create a request");
  CURL* e = easy.get();

  const std::string address = url->Text();
  curl_easy_setopt(e, CURLOPT_URL, address.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // a redirect is a reply like any other
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  // libcurl reads the proxy environment (https_proxy, http_proxy, no_proxy) by itself; a proxy
  // cannot reach our own loopback interface, so loopback requests never use one.
  if (url->IsLoopback()) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");

  // Idle, not total: a 1 GiB download may take as long as it needs while bytes keep coming.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.idleTimeout.count()));

  if (!request.userAgent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, request.userAgent.c_str());

  if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
  }

  HeaderList headers;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's spelling of a header sent with an empty value.
    Append(headers, value.empty() ? name + ";" : name + ": " + value);
  }
  // A POST through libcurl would otherwise carry "Content-Type: application/x-www-form-urlencoded",
  // which the content endpoints refuse, and large bodies an "Expect: 100-continue" round trip.
  if (!FindHeader(request.headers, "Content-Type")) Append(headers, "Content-Type:");
  if (!FindHeader(request.headers, "Expect")) Append(headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  Transfer transfer;
  transfer.easy = e;
  transfer.sink = &sink;
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  transfer.idleTimeout = request.idleTimeout;
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);

  const CURLcode result = curl_easy_perform(e);
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  if (result != CURLE_OK) {
    const std::string detail = transfer.idleExpired
                                   ? "no data for " + std::to_string(request.idleTimeout.count()) + " ms"
                                   : errorText[0] ? errorText : curl_easy_strerror(result);
    // The address without its query, which may carry arguments nobody should read in a log.
    const std::string where = address.substr(0, address.find('?'));
    throw HttpError(KindOf(result, e), "libcurl: " + detail + " (" + where + ")");
  }
  if (transfer.response.status == 0) {
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = static_cast<int>(status);
  }
  return std::move(transfer.response);
}

}  // namespace zura::platform::http
