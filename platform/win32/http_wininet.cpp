// The http service on WinINet, used synchronously: the caller's sink runs on the calling thread
// after each block, which is where the window processes its pending messages. WinINet rather than
// WinHTTP because Wine's WinHTTP hands a reply over in 8 KiB blocks at a round trip each, several
// times slower than the network. One session per request, so the user agent and the proxy choice
// belong to that request alone.

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <vector>

#include "platform/http.h"
#include "platform/http_url.h"
#include "platform/read_pacing.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace zura::platform::http {

namespace {

using win32::Narrow;
using win32::Widen;

// Sessions, connections and requests are all closed by InternetCloseHandle and invalid at null.
struct InternetHandleTraits {
  using Type = HINTERNET;
  static Type InvalidValue() noexcept { return nullptr; }
  static void Free(Type handle) noexcept { ::InternetCloseHandle(handle); }
};
using ScopedInternet = win32::UniqueHandle<InternetHandleTraits>;

// The address without its query: it may carry arguments nobody should read in a log.
std::string Where(const Url& url) {
  return url.scheme + "://" + url.host + ":" + std::to_string(url.port) + url.target.substr(0, url.target.find('?'));
}

[[noreturn]] void Fail(HttpError::Kind kind, const char* step, DWORD error, const Url& url) {
  throw HttpError(
      kind, std::string("WinINet: ") + step + " failed with error " + std::to_string(error) + " (" + Where(url) + ")");
}

bool SetDwordOption(HINTERNET handle, DWORD option, DWORD value) {
  return ::InternetSetOptionW(handle, option, &value, sizeof value) != FALSE;
}

// Every wait for the network is bounded by the idle timeout, the transfer as a whole is not: the
// receive timeout applies to each read from the socket.
bool SetTimeouts(HINTERNET handle, DWORD idle) {
  bool all = true;
  for (const DWORD option :
       {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT,
        INTERNET_OPTION_DATA_SEND_TIMEOUT, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT}) {
    all = SetDwordOption(handle, option, idle) && all;
  }
  return all;
}

// WinINet makes the connection and sends the request inside HttpSendRequestW, and reports both a
// refused connection and a reply that never came as that call failing. Whether the request went
// out tells the two apart: before it, the request could not be made; after it, it was dropped.
struct SendProgress {
  bool requestSent = false;
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  if (status == INTERNET_STATUS_REQUEST_SENT && context != 0)
    reinterpret_cast<SendProgress*>(context)->requestSent = true;
}

// The user's own settings (what the browser uses: named proxy, auto-detection, PAC file), except
// for loopback, which no proxy can reach.
ScopedInternet OpenSession(const std::wstring& agent, bool loopback, DWORD idle) {
  ScopedInternet session(::InternetOpenW(
      agent.c_str(), loopback ? INTERNET_OPEN_TYPE_DIRECT : INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session) {
    const DWORD error = ::GetLastError();
    throw HttpError(HttpError::Kind::CannotStart, "WinINet: InternetOpenW failed with error " + std::to_string(error));
  }
  if (!SetTimeouts(session.Get(), idle)) {
    const DWORD error = ::GetLastError();
    throw HttpError(HttpError::Kind::CannotStart,
                    "WinINet: the idle timeout cannot be set, error " + std::to_string(error));
  }
  // WinINet has no per-process choice of TLS versions: the oldest one allowed is the system's
  // (Internet Options), and certificate checks are never relaxed here.
  return session;
}

// Raw headers come as "HTTP/1.1 200 OK\r\nName: value\r\n...\r\n\r\n".
Headers ParseRawHeaders(const std::string& raw) {
  Headers headers;
  std::size_t start = raw.find("\r\n");
  while (start != std::string::npos && start + 2 < raw.size()) {
    start += 2;
    const std::size_t end = std::min(raw.find("\r\n", start), raw.size());
    const std::string_view line(raw.data() + start, end - start);
    if (const std::size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    start = end < raw.size() ? end : std::string::npos;
  }
  return headers;
}

Response ReadStatusAndHeaders(HINTERNET request, const Url& url) {
  Response response;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) {
    Fail(HttpError::Kind::Dropped, "reading the status", ::GetLastError(), url);
  }
  response.status = static_cast<int>(status);

  size = 0;
  ::HttpQueryInfoW(request, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size, nullptr);
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
  if (!::HttpQueryInfoW(request, HTTP_QUERY_RAW_HEADERS_CRLF, raw.data(), &size, nullptr)) {
    Fail(HttpError::Kind::Dropped, "reading the headers", ::GetLastError(), url);
  }
  raw.resize(size / sizeof(wchar_t));
  response.headers = ParseRawHeaders(Narrow(raw));
  return response;
}

bool HasNoBody(const Request& request, int status) {
  return request.method == "HEAD" || status == 204 || status == 304 || (status >= 100 && status < 200);
}

bool IsConnectFailure(DWORD error) {
  return error == ERROR_INTERNET_CANNOT_CONNECT || error == ERROR_INTERNET_NAME_NOT_RESOLVED;
}

}  // namespace

Response Send(const Request& request, const BodySink& sink) {
  std::string whyNot;
  const std::optional<Url> url = ParseUrl(request.url, &whyNot);
  if (!url) throw HttpError(HttpError::Kind::CannotConnect, whyNot);
  const bool secure = url->scheme == "https";
  const DWORD idle = static_cast<DWORD>(std::clamp<long long>(request.idleTimeout.count(), 1, 0x7FFFFFFF));

  const ScopedInternet session = OpenSession(Widen(request.userAgent), url->IsLoopback(), idle);
  const ScopedInternet connection(::InternetConnectW(session.Get(), Widen(url->host).c_str(),
                                                     static_cast<INTERNET_PORT>(url->port), nullptr, nullptr,
                                                     INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection) Fail(HttpError::Kind::CannotConnect, "InternetConnectW", ::GetLastError(), *url);

  // A redirect is a reply like any other; no cache, no cookies, and no dialog ever, certificate
  // problems included (those fail the request).
  const DWORD flags = (secure ? INTERNET_FLAG_SECURE : 0) | INTERNET_FLAG_NO_AUTO_REDIRECT |
                      INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_RELOAD |
                      INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI;
  // Declared before the request handle: closing the handle may still report to it.
  SendProgress progress;
  const ScopedInternet handle(::HttpOpenRequestW(connection.Get(), Widen(request.method).c_str(),
                                                 Widen(url->target).c_str(), L"HTTP/1.1", nullptr, nullptr, flags,
                                                 reinterpret_cast<DWORD_PTR>(&progress)));
  if (!handle) Fail(HttpError::Kind::CannotConnect, "HttpOpenRequestW", ::GetLastError(), *url);
  HINTERNET req = handle.Get();
  SetTimeouts(req, idle);
  ::InternetSetStatusCallbackW(req, OnStatus);

  std::wstring headerLines;
  for (const auto& [name, value] : request.headers) headerLines += Widen(name + ": " + value + "\r\n");
  if (!headerLines.empty() && !::HttpAddRequestHeadersW(req, headerLines.c_str(), static_cast<DWORD>(-1L),
                                                        HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE)) {
    Fail(HttpError::Kind::CannotConnect, "HttpAddRequestHeadersW", ::GetLastError(), *url);
  }

  const DWORD bodySize = static_cast<DWORD>(request.body.size());
  void* body = request.body.empty() ? nullptr : const_cast<char*>(request.body.data());
  if (!::HttpSendRequestW(req, nullptr, 0, body, bodySize)) {
    const DWORD error = ::GetLastError();
    const bool dropped = progress.requestSent && !IsConnectFailure(error);
    Fail(dropped ? HttpError::Kind::Dropped : HttpError::Kind::CannotConnect, "HttpSendRequestW", error, *url);
  }

  Response response = ReadStatusAndHeaders(req, *url);
  ReadPacing pacing;
  std::vector<char> buffer(ReadPacing::kLargest);
  unsigned long long received = 0;
  for (;;) {
    const std::size_t wanted = pacing.Next();
    const auto start = std::chrono::steady_clock::now();
    DWORD got = 0;
    if (!::InternetReadFile(req, buffer.data(), static_cast<DWORD>(wanted), &got)) {
      Fail(HttpError::Kind::Dropped, "InternetReadFile", ::GetLastError(), *url);
    }
    if (got == 0) break;
    pacing.Record(got, std::chrono::steady_clock::now() - start);
    received += got;
    sink(response, std::string_view(buffer.data(), got));
  }

  // WinINet can take a connection closed early for the end of the body; the declared length tells.
  if (const std::string* length = FindHeader(response.headers, "Content-Length");
      length && !HasNoBody(request, response.status)) {
    unsigned long long declared = 0;
    const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), declared);
    if (error == std::errc() && end == length->data() + length->size() && declared != received) {
      throw HttpError(HttpError::Kind::Dropped, "WinINet: the reply ended after " + std::to_string(received) + " of " +
                                                    std::to_string(declared) + " bytes");
    }
  }
  return response;
}

}  // namespace zura::platform::http
