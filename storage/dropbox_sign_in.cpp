// The Dropbox client's interactive sign-in: OAuth 2 authorization code with PKCE in the user's
// system browser (the service refuses sign-ins in embedded browsers), the redirect answered by a
// loopback listener of ours, while our own modal window waits for it.

#include <optional>
#include <stdexcept>

#include "platform/crypto.h"
#include "platform/http_url.h"
#include "platform/loopback_listener.h"
#include "platform/ui/sign_in_window.h"
#include "storage/adv_dropbox.h"
#include "storage/dropbox_replies.h"
#include "util/binary_text.h"

namespace zura::storage {

namespace http = platform::http;

namespace {

constexpr const char* kWindowText =
    "Sign in to Dropbox in your web browser and allow ZuRa Updater to read its files.\r\n\r\n"
    "This window closes by itself when you are done. Close it to cancel the sign-in.";
constexpr const char* kButtonText = "Open the browser again";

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
  std::string text = ToBase64(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One value of an application/x-www-form-urlencoded query; nothing when the name is absent.
std::optional<std::string> QueryValue(std::string_view query, std::string_view name) {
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

std::string Join(const std::string& base, const char* path) {
  std::string url = base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + path;
}

// What came back to the listener.
struct Redirect {
  bool arrived = false;
  std::string code;  // empty when the user or the service refused the grant
};

}  // namespace

void TAdvDropBox::DoAuth() {
  const std::string authorizeUrl = Join(Endpoints.Auth, "/oauth2/authorize");

  // The service must be reachable before a window opens, as a request-token step would find out.
  try {
    http::Request probe;
    probe.method = "GET";
    probe.url = authorizeUrl;
    probe.userAgent = Agent;
    probe.idleTimeout = Retry.IdleTimeout;
    Transport(probe, [](const http::Response&, std::string_view) {});
  } catch (const http::HttpError& error) {
    if (error.kind() == http::HttpError::Kind::CannotStart) throw std::runtime_error("Unable to initialize Wininet");
    throw std::runtime_error("Cannot open URL " + authorizeUrl);
  }

  std::string whyNot;
  const std::optional<http::Url> redirect = http::ParseUrl(RedirectUrl, &whyNot);
  if (!redirect || redirect->scheme != "http" || !redirect->IsLoopback()) {
    throw std::runtime_error("The sign-in's redirect address is not a loopback address: " + RedirectUrl);
  }
  const std::string redirectPath = redirect->target.substr(0, redirect->target.find('?'));
  std::optional<platform::LoopbackListener> listener;
  try {
    listener.emplace(redirect->port);
  } catch (const platform::ListenError&) {
    throw std::runtime_error("Cannot open URL " + RedirectUrl);
  }

  // PKCE: 32 random bytes give a verifier of 43 characters.
  const std::string verifier = Base64Url(platform::RandomBytes(32));
  const platform::Sha256Digest digest = platform::Sha256::Of(verifier);
  const std::string challenge =
      Base64Url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  const std::string state = Base64Url(platform::RandomBytes(16));
  const std::string signInUrl = authorizeUrl + "?" +
                                dropbox::FormEncode({{"client_id", App.Key},
                                                     {"response_type", "code"},
                                                     {"redirect_uri", RedirectUrl},
                                                     {"code_challenge", challenge},
                                                     {"code_challenge_method", "S256"},
                                                     {"token_access_type", "offline"},
                                                     {"state", state}});

  Redirect received;
  const auto answer = [&](std::string_view target) -> platform::LoopbackReply {
    const size_t question = target.find('?');
    if (target.substr(0, question) != redirectPath) return {404, kNotOursPage};
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    // Anything without our state did not come from the sign-in we started; it is not acted on.
    if (QueryValue(query, "state") != state) return {400, kNotOursPage};
    received.arrived = true;
    received.code = QueryValue(query, "code").value_or(std::string());
    return {200, received.code.empty() ? kRefusedPage : kDonePage};
  };

  OpenBrowser(signInUrl);
  platform::ui::ShowSignInWindow(
      {AuthFormSettings.Caption, AuthFormSettings.Width, AuthFormSettings.Height, kWindowText, kButtonText},
      {.buttonPressed = [&] { OpenBrowser(signInUrl); },
       .done =
           [&] {
             listener->Poll(answer);
             return received.arrived;
           }});
  listener.reset();

  bool exchanged = false;
  if (!received.code.empty()) {
    const std::string form = dropbox::FormEncode({{"grant_type", "authorization_code"},
                                                  {"code", received.code},
                                                  {"redirect_uri", RedirectUrl},
                                                  {"code_verifier", verifier},
                                                  {"client_id", App.Key},
                                                  {"client_secret", App.Secret}});
    try {
      const Reply reply = Call(Join(Endpoints.Api, "/oauth2/token"), "application/x-www-form-urlencoded", form,
                               /*authorized=*/false);
      std::string access = reply.status >= 200 && reply.status <= 299 ? dropbox::AccessTokenOf(reply.body) : "";
      if (!access.empty()) {
        Tokens.AccessToken = std::move(access);
        Tokens.RefreshToken = dropbox::RefreshTokenOf(reply.body);
        exchanged = true;
      }
    } catch (const std::exception&) {
      // A failed exchange ends the sign-in like a refused one: the window is gone already.
    }
  }
  if (exchanged && OnReceivedAccessToken) OnReceivedAccessToken(*this);
  if (OnAuthFormClose) OnAuthFormClose(*this);
}

}  // namespace zura::storage
