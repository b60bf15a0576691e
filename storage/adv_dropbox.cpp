#include "storage/adv_dropbox.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/browser.h"
#include "storage/dropbox_exchange.h"
#include "storage/dropbox_replies.h"

namespace zura::storage {

namespace http = platform::http;
using namespace dropbox_detail;

namespace {

// A listing page of 2,000 entries is well under a megabyte; a reply far beyond that is not one.
constexpr size_t kMaxJsonReply = 16 * 1024 * 1024;
// A listing that keeps announcing more pages beyond this is not believed.
constexpr int kMaxListingPages = 10000;

class EReplyTooLarge : public std::runtime_error {
 public:
  EReplyTooLarge() : std::runtime_error("reply too large") {}
};

}  // namespace

TAdvDropBox::TAdvDropBox() : Transport(&http::Send), Sleep(&PauseResponsively), OpenBrowser(&platform::OpenInBrowser) {}

TAdvDropBox::Reply TAdvDropBox::Call(const std::string& url, const std::string& contentType, const std::string& body,
                                     bool authorized) {
  std::string received;
  const auto makeRequest = [&] {
    http::Request request;
    request.url = url;
    request.headers.emplace_back("Content-Type", contentType);
    request.body = body;
    return request;
  };
  const auto onBlock = [&](const http::Response&, std::string_view block) {
    if (received.size() + block.size() > kMaxJsonReply) throw EReplyTooLarge();
    received.append(block);
  };
  try {
    Reply reply =
        Exchange(*this, authorized, /*reportProgress=*/true).Run(makeRequest, onBlock, [&] { received.clear(); });
    if (IsSuccess(reply.status)) reply.body = std::move(received);
    return reply;
  } catch (const EReplyTooLarge&) {
    return Reply{200, {}, std::string()};  // read as a reply without the expected content
  }
}

bool TAdvDropBox::TestTokens() {
  if (Tokens.AccessToken.empty()) return false;
  const std::string url = Join(Endpoints.Api, "/2/users/get_current_account");
  // The endpoint takes no argument, which it wants as the JSON null ("{}" is refused).
  const Reply reply = Call(url, "application/json", "null", /*authorized=*/true);
  if (IsSuccess(reply.status)) return !dropbox::AccountId(reply.body).empty();
  if (IsTransient(reply.status)) throw std::runtime_error("Cannot open URL " + WithoutQuery(url));
  return false;
}

bool TAdvDropBox::RefreshAccess() {
  if (Tokens.RefreshToken.empty()) return false;
  const std::string url = Join(Endpoints.Api, "/oauth2/token");
  // The grant of a public client first: a refresh token issued through a PKCE exchange is renewed
  // with the app's key alone, so an updater that carries no secret renews it, and one that still
  // carries a secret does not hand it over where it is not needed.
  std::vector<std::pair<std::string, std::string>> fields = {
      {"grant_type", "refresh_token"}, {"refresh_token", Tokens.RefreshToken}, {"client_id", App.Key}};
  Reply reply = Call(url, "application/x-www-form-urlencoded", dropbox::FormEncode(fields), /*authorized=*/false);
  // A token issued through an exchange that sent the secret needs it. The secret cannot make an
  // unknown or revoked token good ("invalid_grant"), so it is not sent then.
  if (!IsSuccess(reply.status) && !IsTransient(reply.status) && !App.Secret.empty() &&
      dropbox::ErrorTag(reply.body) != "invalid_grant") {
    fields.emplace_back("client_secret", App.Secret);
    reply = Call(url, "application/x-www-form-urlencoded", dropbox::FormEncode(fields), /*authorized=*/false);
  }
  if (IsTransient(reply.status)) throw std::runtime_error("Cannot open URL " + WithoutQuery(url));
  if (!IsSuccess(reply.status)) return false;
  std::string token = dropbox::AccessTokenOf(reply.body);
  if (token.empty()) return false;
  Tokens.AccessToken = std::move(token);
  return true;
}

void TAdvDropBox::GetDriveInfo() {
  drive_.Clear();
  TCloudItems listing;
  Reply reply = Call(Join(Endpoints.Api, "/2/files/list_folder"), "application/json", dropbox::ListFolderBody(),
                     /*authorized=*/true);
  std::string previousCursor;
  for (int page = 0; page < kMaxListingPages; ++page) {
    // A reply that is not a listing leaves Drive empty: the version check then reports that no
    // package was found. So does a listing whose later page fails, as it would be incomplete.
    if (!IsSuccess(reply.status)) return;
    std::optional<dropbox::ListingPage> parsed = dropbox::ParseListingPage(reply.body);
    if (!parsed) return;
    for (TCloudItem& item : parsed->entries) listing.Add(std::move(item));
    if (!parsed->hasMore) {
      drive_ = std::move(listing);
      return;
    }
    if (parsed->cursor.empty() || parsed->cursor == previousCursor) return;
    previousCursor = parsed->cursor;
    reply = Call(Join(Endpoints.Api, "/2/files/list_folder/continue"), "application/json",
                 dropbox::ListFolderContinueBody(parsed->cursor), /*authorized=*/true);
  }
}

void TAdvDropBox::SaveTokens() { WriteTokenFile(); }

}  // namespace zura::storage
