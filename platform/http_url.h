#pragma once
// The part of the http service that both implementations share: which addresses it accepts, and
// in what canonical form it hands them to WinINet or libcurl. Checking the address ourselves,
// before the system library sees it, makes the two builds refuse the same addresses and makes
// "plain http off loopback" fail without any connection attempt.

#include <optional>
#include <string>
#include <string_view>

namespace zura::platform::http {

struct Url {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv6 literal without its brackets
  int port = 0;        // the scheme's default when the address names none
  std::string target;  // path and query, at least "/"; the fragment is dropped

  bool IsLoopback() const;
  // scheme://host:port/target, with the IPv6 brackets put back.
  std::string Text() const;
};

// Parses an absolute http(s) address. Answers nullopt, with the reason in *whyNot, for anything
// else: another scheme, user information, characters that are not already percent-encoded, a bad
// port, and plain http to a host other than 127.0.0.0/8 in dotted-decimal form, ::1 or localhost.
std::optional<Url> ParseUrl(std::string_view text, std::string* whyNot);

}  // namespace zura::platform::http
