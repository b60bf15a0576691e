// The stand-in's account and OAuth endpoints: the token test, the token exchange (authorization
// code with PKCE S256, refresh token) and the sign-in page that redirects at once.

#include <optional>
#include <string>

#include "tools/storage_standin/standin_replies.h"
#include "tools/storage_standin/standin_server.h"
#include "tools/storage_standin/standin_text.h"

namespace zura::standin {

namespace {

// Issued access tokens are as long as the service's can be, so the client meets such lengths here.
constexpr std::size_t kIssuedTokenLength = 1100;

}  // namespace

void StorageStandin::Impl::Account(const httplib::Request& req, httplib::Response& res) {
  std::optional<Call> call = Begin(req, res);
  if (!call || !CheckJsonCall(req, res) || !Authorized(req, res, *call)) return;
  // The account call takes no argument: its body is "null" (or nothing), and "{}" is refused.
  if (const std::string body = Trim(req.body); !body.empty() && body != "null") {
    return SetBadRequest(res, req.path, "request body: could not decode input as JSON");
  }
  SetJsonReply(res, *call,
               {{"account_id", call->settings.accountId},
                {"name", {{"given_name", "Stand"}, {"surname", "In"}, {"display_name", "Stand In"}}},
                {"email", "standin@example.invalid"},
                {"email_verified", true},
                {"disabled", false},
                {"locale", "en"},
                {"country", "US"},
                {"account_type", {{".tag", "basic"}}}});
}

void StorageStandin::Impl::Token(const httplib::Request& req, httplib::Response& res) {
  std::optional<Call> call = Begin(req, res);
  if (!call) return;
  const std::map<std::string, std::string> form = ParseForm(req.body);
  const auto field = [&](const char* name) {
    const auto found = form.find(name);
    return found == form.end() ? std::string() : found->second;
  };
  const auto oauthError = [&](int status, const char* error, const char* description) {
    SetJson(res, status, {{"error", error}, {"error_description", description}});
  };

  // The client identifies itself in the form or with HTTP Basic authentication. A secret it sends
  // must be the app's (an empty one too); without one it is a public client, which PKCE vouches for.
  std::string clientId = field("client_id");
  std::optional<std::string> clientSecret;
  if (form.contains("client_secret")) clientSecret = field("client_secret");
  bool basic = false;
  if (const std::string header = req.get_header_value("Authorization"); header.starts_with("Basic ")) {
    const std::string pair = DecodeBase64(header.substr(6));
    const std::size_t colon = pair.find(':');
    clientId = pair.substr(0, colon);
    clientSecret = colon == std::string::npos ? std::string() : pair.substr(colon + 1);
    basic = true;
  }
  const Settings& settings = call->settings;
  if (clientId.empty() || clientId != settings.appKey || (clientSecret && *clientSecret != settings.appSecret)) {
    return oauthError(basic ? 401 : 400, "invalid_client", "Invalid client_id or client_secret");
  }

  const std::string grant = field("grant_type");
  if (grant == "refresh_token") {
    std::lock_guard lock(mutex_);
    const auto found = refreshTokens_.find(field("refresh_token"));
    if ((call->faulted && settings.faults.rejectTokens) || found == refreshTokens_.end()) {
      return oauthError(400, "invalid_grant", "refresh token is invalid or revoked");
    }
    // The service's answer to a token of a confidential exchange renewed without the secret.
    if (found->second && !clientSecret) {
      return oauthError(400, "invalid_request", "No auth function available for given request");
    }
    const std::string access = IssueAccessTokenLocked();
    return SetJsonReply(res, *call, {{"access_token", access}, {"token_type", "bearer"}, {"expires_in", 14400}});
  }
  if (grant == "authorization_code") {
    std::lock_guard lock(mutex_);
    const auto found = codes_.find(field("code"));
    if (found == codes_.end()) return oauthError(400, "invalid_grant", "code doesn't exist or has expired");
    const PendingCode pending = found->second;
    codes_.erase(found);  // a code is good for one exchange, whatever its outcome
    // A revoked app has its codes refused too.
    if (call->faulted && settings.faults.rejectTokens) {
      return oauthError(400, "invalid_grant", "code doesn't exist or has expired");
    }
    if (pending.clientId != clientId || pending.redirectUri != field("redirect_uri")) {
      return oauthError(400, "invalid_grant", "redirect_uri mismatch");
    }
    const std::string verifier = field("code_verifier");
    if (verifier.size() < 43 || verifier.size() > 128 || Base64UrlSha256(verifier) != pending.challenge) {
      return oauthError(400, "invalid_grant", "invalid code verifier");
    }
    const std::string access = IssueAccessTokenLocked();
    const std::string refresh = RandomText(64);
    // Issued through an exchange that sent the secret, it needs the secret to be renewed.
    refreshTokens_[refresh] = clientSecret.has_value();
    return SetJsonReply(res, *call,
                        {{"access_token", access},
                         {"token_type", "bearer"},
                         {"expires_in", 14400},
                         {"refresh_token", refresh},
                         {"scope", "account_info.read files.content.read files.metadata.read"},
                         {"uid", "1"},
                         {"account_id", settings.accountId}});
  }
  oauthError(400, "unsupported_grant_type", "grant_type must be authorization_code or refresh_token");
}

void StorageStandin::Impl::Authorize(const httplib::Request& req, httplib::Response& res) {
  std::optional<Call> call = Begin(req, res);
  if (!call) return;
  const std::string redirect = req.get_param_value("redirect_uri");
  // Without a valid client and a loopback redirect there is nobody safe to send the browser to.
  if (req.get_param_value("client_id") != call->settings.appKey || call->settings.appKey.empty()) {
    res.status = 400;
    return res.set_content("Invalid client_id", "text/plain");
  }
  if (!IsLoopbackRedirect(redirect)) {
    res.status = 400;
    return res.set_content("Invalid redirect_uri: only http loopback addresses are allowed", "text/plain");
  }
  const std::string state = req.get_param_value("state");
  std::string query;
  if (call->faulted && call->settings.faults.denySignIn) {
    query = "error=access_denied&error_description=" + EncodeQuery("The user chose not to give your app access.");
  } else if (req.get_param_value("response_type") != "code" || req.get_param_value("code_challenge_method") != "S256" ||
             req.get_param_value("code_challenge").size() != 43) {
    query = "error=invalid_request&error_description=" + EncodeQuery("PKCE with S256 is required");
  } else {
    const std::string code = RandomText(43);
    std::lock_guard lock(mutex_);
    codes_[code] = PendingCode{req.get_param_value("client_id"), redirect, req.get_param_value("code_challenge")};
    query = "code=" + EncodeQuery(code);
  }
  if (req.has_param("state")) query += "&state=" + EncodeQuery(state);
  res.set_redirect(redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + query, 302);
}

void StorageStandin::Impl::RegisterSettingsTokens() {
  if (!settings_.accessToken.empty()) accessTokens_.try_emplace(settings_.accessToken, false);
  if (!settings_.refreshToken.empty()) refreshTokens_[settings_.refreshToken] = !settings_.refreshTokenPkce;
}

void StorageStandin::Impl::ExpireLocked() {
  for (auto& [token, expired] : accessTokens_) expired = true;
}

std::string StorageStandin::Impl::IssueAccessTokenLocked() {
  std::string token = "sl.standin." + std::to_string(++issuedCount_) + ".";
  token += RandomText(kIssuedTokenLength - token.size());
  accessTokens_[token] = false;
  issuedAccessToken_ = token;
  return token;
}

}  // namespace zura::standin
