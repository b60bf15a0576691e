#pragma once
// One sign-in of the service's authorization code flow with PKCE (S256), asking for a refresh
// token, whose redirect comes back to a loopback listener of ours. It knows nothing of windows or
// terminals: whoever drives it (the updater's sign-in window, zura-tool tokens --authorize) hands
// Address() to the user's browser and polls until the redirect has arrived; the code exchange is
// TAdvDropBox::RedeemSignInCode.

#include <optional>
#include <string>
#include <string_view>

#include "platform/loopback_listener.h"

namespace zura::storage {

class PkceSignIn {
 public:
  // Listens on the redirect's port and makes fresh secrets. Throws std::runtime_error when the
  // redirect is not a plain-http loopback address, platform::ListenError when its port cannot
  // be had.
  PkceSignIn(const std::string& authUrl, const std::string& appKey, std::string redirectUrl);

  // The service's sign-in page for the browser, carrying the challenge and the state.
  const std::string& Address() const { return address_; }
  const std::string& RedirectUrl() const { return redirectUrl_; }
  const std::string& Verifier() const { return verifier_; }

  // Answers whatever reached the listener meanwhile and returns at once; true once the redirect
  // of this sign-in has arrived, granted or refused. A request without this sign-in's state did
  // not come from it: it is answered and changes nothing.
  bool Poll();
  // Frees the port; Poll answers nothing after it.
  void StopListening() { listener_.reset(); }

  bool Arrived() const { return arrived_; }
  // The authorization code; empty until a granted redirect arrived.
  const std::string& Code() const { return code_; }
  // The redirect's "error" ("access_denied", ...) when the grant was refused, in printable ASCII;
  // may be empty.
  const std::string& Refusal() const { return refusal_; }

  // The sign-in page's address on the service at authUrl.
  static std::string AuthorizeUrl(const std::string& authUrl);

 private:
  platform::LoopbackReply Answer(std::string_view target);

  std::string redirectUrl_;
  std::string redirectPath_;
  std::optional<platform::LoopbackListener> listener_;
  std::string verifier_;
  std::string state_;
  std::string address_;
  bool arrived_ = false;
  std::string code_;
  std::string refusal_;
};

}  // namespace zura::storage
