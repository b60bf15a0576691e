/*
 * Runs one browser sign-in from the address to the answer. The constructor checks the redirect,
 * opens the listener on its port, and derives the challenge and state that go into the address.
 * Each Poll lets the listener pass request targets to Answer, which accepts the first one with the
 * right path and state and records either a code or a refusal. After that arrived_ stays true and
 * later requests change nothing.
 */
#include "storage/pkce_sign_in.h"

#include <stdexcept>
#include <utility>

#include "platform/crypto.h"
#include "platform/http_url.h"
#include "storage/dropbox_replies.h"
#include "util/binary_text.h"

namespace zura::storage {

namespace {

constexpr const char* kDonePage =
    "<!doctype html><meta charset=\"utf-8\"><title>ZuRa Updater</title>"
    "<p>Sign-in complete. You can close this tab and return to ZuRa Updater.</p>";
constexpr const char* kRefusedPage =
    "<!doctype html><meta charset=\"utf-8\"><title>ZuRa Updater</title>"
    "<p>The sign-in was not completed. You can close this tab.</p>";
constexpr const char* kNotOursPage =
    "<!doctype html><meta charset=\"utf-8\"><title>ZuRa Updater</title><p>This is not a sign-in of ZuRa Updater.</p>";

// RFC 4648 base64url without padding, as PKCE wants it.
std::string Base64Url(std::string_view bytes) {
  // Standard base64 is turned into the URL alphabet: padding is dropped, then "+" becomes "-" and
  // "/" becomes "_", so 32 bytes give 43 characters and 16 bytes give 22.
  std::string text = ToBase64(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

// Returns -1 for a character that is not a hex digit, which QueryValue uses to tell a real escape
// from a stray "%".
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One value of an application/x-www-form-urlencoded query; nothing when the name is absent.
std::optional<std::string> QueryValue(std::string_view query, std::string_view name) {
  // Takes one pair off the front per turn, and the first pair with the name wins. The name is
  // compared undecoded; a pair without "=" counts as present with an empty value.
  while (!query.empty()) {
    const size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    const size_t equals = pair.find('=');
    if (pair.substr(0, equals) != name) continue;
    std::string value;
    const std::string_view encoded = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    for (size_t i = 0; i < encoded.size(); ++i) {
      if (encoded[i] == '+') {
        value += ' ';
      } else if (encoded[i] == '%' && i + 2 < encoded.size() && HexValue(encoded[i + 1]) >= 0 &&
                 HexValue(encoded[i + 2]) >= 0) {
        // "%2F" gives 2 * 16 + 15 = 47, a "/". An incomplete or non-hex escape such as "%4" at the
        // end is kept literally by the last branch.
        value += static_cast<char>(HexValue(encoded[i + 1]) * 16 + HexValue(encoded[i + 2]));
        i += 2;
      } else {
        value += encoded[i];
      }
    }
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::string PkceSignIn::AuthorizeUrl(const std::string& authUrl) {
  std::string url = authUrl;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/oauth2/authorize";
}

PkceSignIn::PkceSignIn(const std::string& authUrl, const std::string& appKey, std::string redirectUrl)
    : redirectUrl_(std::move(redirectUrl)) {
  std::string whyNot;
  const std::optional<platform::http::Url> redirect = platform::http::ParseUrl(redirectUrl_, &whyNot);
  // Checked before anything is opened, so a redirect that leads elsewhere never gets a listener or
  // an address.
  if (!redirect || redirect->scheme != "http" || !redirect->IsLoopback()) {
    throw std::runtime_error("The sign-in's redirect address is not a loopback address: " + redirectUrl_);
  }
  // Only the path is kept, because Answer compares it with a target whose query has been cut off
  // in the same way.
  redirectPath_ = redirect->target.substr(0, redirect->target.find('?'));
  listener_.emplace(redirect->port);

  // PKCE: 32 random bytes give a verifier of 43 characters.
  verifier_ = Base64Url(platform::RandomBytes(32));
  // S256 hashes the verifier's 43 characters as text, not the 32 random bytes behind them; the
  // service repeats this on the verifier it is sent at the code exchange.
  const platform::Sha256Digest digest = platform::Sha256::Of(verifier_);
  const std::string challenge =
      Base64Url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  state_ = Base64Url(platform::RandomBytes(16));
  address_ = AuthorizeUrl(authUrl) + "?" +
             dropbox::FormEncode({{"client_id", appKey},
                                  {"response_type", "code"},
                                  {"redirect_uri", redirectUrl_},
                                  {"code_challenge", challenge},
                                  {"code_challenge_method", "S256"},
                                  {"token_access_type", "offline"},
                                  {"state", state_}});
}

bool PkceSignIn::Poll() {
  // The callback uses this object, and Answer may set arrived_ during the call, so the flag is
  // read afterwards.
  if (listener_) listener_->Poll([this](std::string_view target) { return Answer(target); });
  return arrived_;
}

// Another path, such as a browser's request for an icon, gets 404. A wrong or missing state gets
// 400, and so does a repeat of the redirect, so the first code stays in place.
platform::LoopbackReply PkceSignIn::Answer(std::string_view target) {
  const size_t question = target.find('?');
  if (target.substr(0, question) != redirectPath_) return {404, kNotOursPage};
  const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  // Anything without our state did not come from the sign-in we started; it is not acted on.
  if (arrived_ || QueryValue(query, "state") != state_) return {400, kNotOursPage};
  arrived_ = true;
  code_ = QueryValue(query, "code").value_or(std::string());
  // The error is read only when there is no code. The cut to 64 bytes comes after decoding, so an
  // escape counts as one byte.
  if (code_.empty()) {
    // Shown to a person: printable ASCII only, and short.
    for (const char c : QueryValue(query, "error").value_or(std::string()).substr(0, 64)) {
      refusal_ += c >= 0x20 && c < 0x7F ? c : '?';
    }
  }
  return {200, code_.empty() ? kRefusedPage : kDonePage};
}

}  // namespace zura::storage
