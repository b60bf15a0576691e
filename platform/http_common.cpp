// The portable half of the http service: header lookup and the address check of http_url.h.

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/http.h"
#include "platform/http_url.h"

namespace zura::platform::http {

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return LowerAscii(c); });
  return lower;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Only the plain dotted-decimal form counts: "127.1", "0x7f.0.0.1" or "2130706433" also reach the
// loopback interface in some resolvers, but nobody writes them by accident, and refusing them keeps
// the rule simple to state.
bool IsLoopbackIPv4(std::string_view host) {
  int parts = 0;
  int first = -1;
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view part = host.substr(start, dot - start);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), IsDigit)) return false;
    if (part.size() > 1 && part[0] == '0') return false;
    int value = 0;
    std::from_chars(part.data(), part.data() + part.size(), value);
    if (value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    start = dot + 1;
  }
  return parts == 4 && first == 127;
}

bool IsHostCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

bool IsIPv6Character(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }

std::optional<Url> Refuse(std::string* whyNot, const char* reason) {
  if (whyNot) *whyNot = reason;
  return std::nullopt;
}

}  // namespace

const std::string* FindHeader(const Headers& headers, std::string_view name) {
  for (const auto& [headerName, value] : headers) {
    if (EqualsIgnoringAsciiCase(headerName, name)) return &value;
  }
  return nullptr;
}

bool Url::IsLoopback() const { return host == "localhost" || host == "::1" || IsLoopbackIPv4(host); }

std::string Url::Text() const {
  const bool ipv6 = host.find(':') != std::string::npos;
  return scheme + "://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + target;
}

std::optional<Url> ParseUrl(std::string_view text, std::string* whyNot) {
  if (std::any_of(text.begin(), text.end(), [](char c) { return c <= ' ' || c >= 0x7F; })) {
    return Refuse(whyNot, "the address holds a space, a control or a non-ASCII character");
  }
  const std::size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos) return Refuse(whyNot, "the address is not absolute");
  Url url;
  url.scheme = LowerAscii(text.substr(0, schemeEnd));
  if (url.scheme == "https") {
    url.port = 443;
  } else if (url.scheme == "http") {
    url.port = 80;
  } else {
    return Refuse(whyNot, "only http and https addresses are supported");
  }

  std::string_view rest = text.substr(schemeEnd + 3);
  const std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authorityEnd);
  rest.remove_prefix(authorityEnd);
  if (authority.find('@') != std::string_view::npos) return Refuse(whyNot, "the address holds user information");

  std::string_view portText;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return Refuse(whyNot, "the address has a bad IPv6 host");
    const std::string_view inner = authority.substr(1, close - 1);
    if (inner.empty() || !std::all_of(inner.begin(), inner.end(), IsIPv6Character)) {
      return Refuse(whyNot, "the address has a bad IPv6 host");
    }
    url.host = LowerAscii(inner);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return Refuse(whyNot, "the address has a bad IPv6 host");
      portText = after.substr(1);
      if (portText.empty()) return Refuse(whyNot, "the address has a bad port");
    }
  } else {
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.empty() || !std::all_of(host.begin(), host.end(), IsHostCharacter)) {
      return Refuse(whyNot, "the address has a bad host");
    }
    url.host = LowerAscii(host);
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) return Refuse(whyNot, "the address has a bad port");
    }
  }
  if (!portText.empty()) {
    int port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (error != std::errc() || end != portText.data() + portText.size() || port < 1 || port > 65535) {
      return Refuse(whyNot, "the address has a bad port");
    }
    url.port = port;
  }

  rest = rest.substr(0, std::min(rest.find('#'), rest.size()));
  url.target = rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);

  if (url.scheme == "http" && !url.IsLoopback()) {
    return Refuse(whyNot, "plain http is allowed to loopback hosts only");
  }
  return url;
}

}  // namespace zura::platform::http
