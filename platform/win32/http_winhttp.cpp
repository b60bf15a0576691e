// The http service on WinHTTP, used synchronously: the caller's sink runs on the calling thread
// after each block, which is where the window processes its pending messages. One session per
// request, so the user agent and the proxy choice belong to that request alone.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "platform/http.h"
#include "platform/http_url.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace zura::platform::http {

namespace {

using win32::Narrow;
using win32::Widen;

// Sessions, connections and requests are all closed by WinHttpCloseHandle and invalid at null.
struct InternetHandleTraits {
  using Type = HINTERNET;
  static Type InvalidValue() noexcept { return nullptr; }
  static void Free(Type handle) noexcept { ::WinHttpCloseHandle(handle); }
};
using ScopedInternet = win32::UniqueHandle<InternetHandleTraits>;

// Strings that WinHTTP allocates for its caller are released with GlobalFree.
struct GlobalStringTraits {
  using Type = LPWSTR;
  static Type InvalidValue() noexcept { return nullptr; }
  static void Free(Type text) noexcept { ::GlobalFree(text); }
};
using ScopedGlobalString = win32::UniqueHandle<GlobalStringTraits>;

constexpr DWORD kReceiveBufferBytes = 512 * 1024;

[[noreturn]] void Fail(HttpError::Kind kind, const char* step, DWORD error, const Url& url) {
  // The address without its query: it may carry arguments nobody should read in a log.
  const std::string where = url.scheme + "://" + url.host + ":" + std::to_string(url.port) +
                            url.target.substr(0, url.target.find('?'));
  throw HttpError(kind, std::string("WinHTTP: ") + step + " failed with error " + std::to_string(error) + " (" +
                            where + ")");
}

// WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY (Windows 8.1 and later) resolves the system's and the user's
// proxy settings, auto-detection and PAC files included, for every request by itself. Older
// systems refuse it; they get the default session and the user's settings applied per request.
ScopedInternet OpenSession(const std::wstring& agent, bool& automaticProxy) {
  ScopedInternet session(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
  automaticProxy = session.IsValid();
  if (!session) {
    session.Reset(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (!session) {
    const DWORD error = ::GetLastError();
    throw HttpError(HttpError::Kind::CannotStart, "WinHTTP: WinHttpOpen failed with error " + std::to_string(error));
  }
  // TLS 1.2 or later only; systems that do not know TLS 1.3 refuse its flag, so ask again without it.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!::WinHttpSetOption(session.Get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (!::WinHttpSetOption(session.Get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
      const DWORD error = ::GetLastError();
      throw HttpError(HttpError::Kind::CannotStart,
                      "WinHTTP: TLS 1.2 cannot be required, error " + std::to_string(error));
    }
  }
  return session;
}

void SetProxy(HINTERNET request, WINHTTP_PROXY_INFO& proxy) {
  ::WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &proxy, sizeof proxy);
}

// The user's own settings (what the browser uses), for sessions without the automatic proxy.
// When they name no proxy the session's default (the machine's WinHTTP setting) stays.
void ApplyUserProxy(HINTERNET session, HINTERNET request, const std::wstring& url) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&user)) return;
  const ScopedGlobalString autoConfigUrl(user.lpszAutoConfigUrl);
  const ScopedGlobalString proxyName(user.lpszProxy);
  const ScopedGlobalString proxyBypass(user.lpszProxyBypass);

  if (user.fAutoDetect || autoConfigUrl) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = (user.fAutoDetect ? WINHTTP_AUTOPROXY_AUTO_DETECT : 0) |
                      (autoConfigUrl ? WINHTTP_AUTOPROXY_CONFIG_URL : 0);
    options.dwAutoDetectFlags = user.fAutoDetect ? WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A : 0;
    options.lpszAutoConfigUrl = autoConfigUrl.Get();
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO found{};
    if (::WinHttpGetProxyForUrl(session, url.c_str(), &options, &found)) {
      const ScopedGlobalString foundName(found.lpszProxy);
      const ScopedGlobalString foundBypass(found.lpszProxyBypass);
      SetProxy(request, found);
      return;
    }
  }
  if (proxyName) {
    WINHTTP_PROXY_INFO named{};
    named.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    named.lpszProxy = proxyName.Get();
    named.lpszProxyBypass = proxyBypass.Get();
    SetProxy(request, named);
  }
}

void SetDwordOption(HINTERNET handle, DWORD option, DWORD value) {
  ::WinHttpSetOption(handle, option, &value, sizeof value);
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
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    Fail(HttpError::Kind::Dropped, "reading the status", ::GetLastError(), url);
  }
  response.status = static_cast<int>(status);

  size = 0;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    Fail(HttpError::Kind::Dropped, "reading the headers", ::GetLastError(), url);
  }
  raw.resize(size / sizeof(wchar_t));
  response.headers = ParseRawHeaders(Narrow(raw));
  return response;
}

bool HasNoBody(const Request& request, int status) {
  return request.method == "HEAD" || status == 204 || status == 304 || (status >= 100 && status < 200);
}

}  // namespace

Response Send(const Request& request, const BodySink& sink) {
  std::string whyNot;
  const std::optional<Url> url = ParseUrl(request.url, &whyNot);
  if (!url) throw HttpError(HttpError::Kind::CannotConnect, whyNot);
  const bool secure = url->scheme == "https";

  bool automaticProxy = false;
  const ScopedInternet session = OpenSession(Widen(request.userAgent), automaticProxy);
  const ScopedInternet connection(
      ::WinHttpConnect(session.Get(), Widen(url->host).c_str(), static_cast<INTERNET_PORT>(url->port), 0));
  if (!connection) Fail(HttpError::Kind::CannotConnect, "WinHttpConnect", ::GetLastError(), *url);

  // The address is already percent-encoded and checked; WinHTTP must send it as it is.
  const DWORD flags = (secure ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  const ScopedInternet handle(::WinHttpOpenRequest(connection.Get(), Widen(request.method).c_str(),
                                                   Widen(url->target).c_str(), nullptr, WINHTTP_NO_REFERER,
                                                   WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!handle) Fail(HttpError::Kind::CannotConnect, "WinHttpOpenRequest", ::GetLastError(), *url);
  HINTERNET req = handle.Get();

  // A redirect is a reply like any other, and cookies have no place in this client.
  SetDwordOption(req, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES);
  SetDwordOption(req, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);

  // Idle, not total: every wait for the network is bounded, the transfer as a whole is not.
  // WinHttpSetTimeouts alone does not end a stalled reply under every WinHTTP (Wine's among them);
  // the receive-response timeout does.
  const int idle = static_cast<int>(std::min<long long>(request.idleTimeout.count(), 0x7FFFFFFF));
  ::WinHttpSetTimeouts(req, idle, idle, idle, idle);
  SetDwordOption(req, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(idle));

  if (url->IsLoopback()) {
    // No proxy can reach our own loopback interface.
    WINHTTP_PROXY_INFO direct{};
    direct.dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
    SetProxy(req, direct);
  } else if (!automaticProxy) {
    ApplyUserProxy(session.Get(), req, Widen(url->Text()));
  }

  std::wstring headerLines;
  for (const auto& [name, value] : request.headers) headerLines += Widen(name + ": " + value + "\r\n");
  if (!headerLines.empty() &&
      !::WinHttpAddRequestHeaders(req, headerLines.c_str(), static_cast<DWORD>(-1L),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    Fail(HttpError::Kind::CannotConnect, "WinHttpAddRequestHeaders", ::GetLastError(), *url);
  }

  const DWORD bodySize = static_cast<DWORD>(request.body.size());
  void* body = request.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request.body.data());
  if (!::WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, bodySize, bodySize, 0)) {
    Fail(HttpError::Kind::CannotConnect, "WinHttpSendRequest", ::GetLastError(), *url);
  }
  if (!::WinHttpReceiveResponse(req, nullptr)) {
    Fail(HttpError::Kind::Dropped, "WinHttpReceiveResponse", ::GetLastError(), *url);
  }

  Response response = ReadStatusAndHeaders(req, *url);
  std::vector<char> buffer(kReceiveBufferBytes);
  unsigned long long received = 0;
  for (;;) {
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(req, &available)) {
      Fail(HttpError::Kind::Dropped, "WinHttpQueryDataAvailable", ::GetLastError(), *url);
    }
    if (available == 0) break;
    DWORD got = 0;
    if (!::WinHttpReadData(req, buffer.data(), std::min<DWORD>(available, kReceiveBufferBytes), &got)) {
      Fail(HttpError::Kind::Dropped, "WinHttpReadData", ::GetLastError(), *url);
    }
    if (got == 0) break;
    received += got;
    sink(response, std::string_view(buffer.data(), got));
  }

  // WinHTTP can take a connection closed early for the end of the body; the declared length tells.
  if (const std::string* length = FindHeader(response.headers, "Content-Length");
      length && !HasNoBody(request, response.status)) {
    unsigned long long declared = 0;
    const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), declared);
    if (error == std::errc() && end == length->data() + length->size() && declared != received) {
      throw HttpError(HttpError::Kind::Dropped, "WinHTTP: the reply ended after " + std::to_string(received) +
                                                    " of " + std::to_string(declared) + " bytes");
    }
  }
  return response;
}

}  // namespace zura::platform::http
