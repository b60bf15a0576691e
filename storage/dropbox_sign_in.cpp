// The Dropbox client's interactive sign-in: OAuth 2 authorization code with PKCE in the user's
// system browser (the service refuses sign-ins in embedded browsers), the redirect answered by a
// loopback listener of ours (storage/pkce_sign_in.h), while our own modal window waits for it; and
// the code exchange, which zura-tool tokens --authorize shares.

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/loopback_listener.h"
#include "platform/ui/sign_in_window.h"
#include "storage/adv_dropbox.h"
#include "storage/dropbox_replies.h"
#include "storage/pkce_sign_in.h"

namespace zura::storage {

namespace http = platform::http;

namespace {

constexpr const char* kWindowText =
    "Sign in to Dropbox in your web browser and allow ZuRa Updater to read its files.\r\n\r\n"
    "This window closes by itself when you are done. Close it to cancel the sign-in.";
constexpr const char* kButtonText = "Open the browser again";

std::string TokenUrl(const std::string& apiUrl) {
  std::string url = apiUrl;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/oauth2/token";
}

// A word of the service's for a message: printable ASCII only, and short.
std::string PrintableOnly(const std::string& text) {
  std::string printable;
  for (const char c : text.substr(0, 64)) printable += c >= 0x20 && c < 0x7F ? c : '?';
  return printable;
}

}  // namespace

void TAdvDropBox::DoAuth() {
  const std::string authorizeUrl = PkceSignIn::AuthorizeUrl(Endpoints.Auth);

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

  std::optional<PkceSignIn> signIn;
  try {
    signIn.emplace(Endpoints.Auth, App.Key, RedirectUrl);
  } catch (const platform::ListenError&) {
    throw std::runtime_error("Cannot open URL " + RedirectUrl);
  }

  OpenBrowser(signIn->Address());
  platform::ui::ShowSignInWindow(
      {AuthFormSettings.Caption, AuthFormSettings.Width, AuthFormSettings.Height, kWindowText, kButtonText},
      {.buttonPressed = [&] { OpenBrowser(signIn->Address()); }, .done = [&] { return signIn->Poll(); }});
  signIn->StopListening();

  bool exchanged = false;
  if (!signIn->Code().empty()) {
    try {
      RedeemSignInCode(*signIn);
      exchanged = true;
    } catch (const std::exception&) {
      // A failed exchange ends the sign-in like a refused one: the window is gone already.
    }
  }
  if (exchanged && OnReceivedAccessToken) OnReceivedAccessToken(*this);
  if (OnAuthFormClose) OnAuthFormClose(*this);
}

void TAdvDropBox::RedeemSignInCode(const PkceSignIn& signIn) {
  // The verifier proves that this client asked for the code, so the secret is not sent, whether the
  // app has one or not: tokens from such an exchange are renewed without it (RefreshAccess), and
  // an updater needs to carry no secret at all.
  const std::string form = dropbox::FormEncode({{"grant_type", "authorization_code"},
                                                {"code", signIn.Code()},
                                                {"redirect_uri", signIn.RedirectUrl()},
                                                {"code_verifier", signIn.Verifier()},
                                                {"client_id", App.Key}});
  const Reply reply = Call(TokenUrl(Endpoints.Api), "application/x-www-form-urlencoded", form, /*authorized=*/false);
  if (reply.status < 200 || reply.status > 299) {
    // The error's kind is the service's own word ("invalid_grant"); the body is never shown, as
    // a reply may echo what it was sent.
    const std::string kind = dropbox::ErrorTag(reply.body);
    throw std::runtime_error("the service refused the code exchange (status " + std::to_string(reply.status) +
                             (kind.empty() ? "" : ", " + PrintableOnly(kind)) + ")");
  }
  std::string access = dropbox::AccessTokenOf(reply.body);
  if (access.empty()) throw std::runtime_error("the service's answer to the code exchange holds no access token");
  Tokens.AccessToken = std::move(access);
  Tokens.RefreshToken = dropbox::RefreshTokenOf(reply.body);
}

}  // namespace zura::storage
