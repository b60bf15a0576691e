// Renewing access tokens against the storage stand-in, as the service renews them: a refresh token
// from a PKCE sign-in (both of ours) with the app's key alone, so an updater built without a secret
// works; one from an exchange that sent the secret only with the secret; a wrong secret or key is
// refused in the service's shape. Natively in-process, under Wine the stand-in program.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/http.h"
#include "storage/adv_dropbox.h"
#include "storage/dropbox_replies.h"
#include "storage/pkce_sign_in.h"
#include "tests/support/scripted_browser.h"
#include "tests/support/standin_session.h"
#include "tests/support/test_support.h"

namespace zura::storage {
namespace {

namespace http = platform::http;

// "refresh-1" is provisioned as the stand-in's default has it: issued through an exchange that sent
// the secret.
constexpr const char* kSettings =
    R"({"access_token": "good-token", "refresh_token": "refresh-1", "app_key": "key", "app_secret": "secret"})";

struct TokenReply {
  int status = 0;
  std::string body;
};

class RefreshOverHttp : public testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    standin = test::StartStandin(kSettings, &whyNot);
    if (!standin) GTEST_SKIP() << whyNot;
    client.Endpoints = {standin->Url(), standin->Url(), standin->Url()};
    client.App = {"key", ""};  // an updater built without a secret
    client.Retry.FirstBackoff = std::chrono::milliseconds(1);
    client.Sleep = [](std::chrono::milliseconds) {};
  }

  // A sign-in through the stand-in's page with PKCE, the browser scripted on a thread of its own
  // while the listener is polled here, and the code exchanged by the client: its tokens are held.
  void SignInWithPkce() {
    PkceSignIn signIn(standin->Url(), client.App.Key,
                      "http://127.0.0.1:" + std::to_string(test::FreePort()) + "/authorize");
    std::thread browser([&signIn] { test::Browse(signIn.Address()); });
    const bool arrived = test::WaitFor([&signIn] { return signIn.Poll(); }, std::chrono::seconds(20));
    browser.join();
    ASSERT_TRUE(arrived);
    ASSERT_FALSE(signIn.Code().empty()) << signIn.Refusal();
    client.RedeemSignInCode(signIn);
    ASSERT_FALSE(client.Tokens.RefreshToken.empty());
  }

  // One refresh request as any client could send it.
  TokenReply Refresh(const std::string& form, const std::string& basic = "") {
    http::Request request;
    request.url = standin->Url() + "/oauth2/token";
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    if (!basic.empty()) request.headers.emplace_back("Authorization", "Basic " + basic);
    request.body = form;
    TokenReply reply;
    reply.status =
        http::Send(request, [&](const http::Response&, std::string_view block) { reply.body.append(block); }).status;
    return reply;
  }

  int Exchanges() { return standin->RequestCount("/oauth2/token"); }

  std::unique_ptr<test::StandinSession> standin;
  TAdvDropBox client;
};

TEST_F(RefreshOverHttp, AnUpdaterWithoutASecretRenewsTheTokensOfAPkceSignInAndReadsTheStorage) {
  SignInWithPkce();
  EXPECT_EQ(Exchanges(), 1);
  standin->PutFile("ZuRa program 1.25.zip", "the package");
  standin->ExpireAccessTokens();

  // Connect: the expired token is renewed with the key alone, once.
  EXPECT_TRUE(client.TestTokens());
  EXPECT_EQ(Exchanges(), 2);
  EXPECT_EQ(client.Tokens.AccessToken, standin->IssuedAccessToken());
  // List and download.
  client.GetDriveInfo();
  ASSERT_EQ(client.Drive().Count(), 1u);
  test::TempFolder folder;
  const std::string target = test::ToCorePath(folder.Path() / "package.zip");
  EXPECT_TRUE(client.Download(client.Drive()[0], target));
  EXPECT_EQ(test::ReadFile(folder.Path() / "package.zip"), "the package");

  // A client that holds a secret, even a wrong one, does not send it for such a token: one request.
  client.App.Secret = "not-the-secret";
  EXPECT_TRUE(client.RefreshAccess());
  EXPECT_EQ(Exchanges(), 3);
  // The service takes the right secret for it too, from a client that sends one anyway.
  const std::string form = "grant_type=refresh_token&refresh_token=" + client.Tokens.RefreshToken + "&client_id=key";
  EXPECT_EQ(Refresh(form + "&client_secret=secret").status, 200);
  EXPECT_EQ(Refresh(form).status, 200);
}

TEST_F(RefreshOverHttp, ATokenOfAnExchangeWithTheSecretIsRenewedOnlyWithIt) {
  client.Tokens.RefreshToken = "refresh-1";
  EXPECT_FALSE(client.RefreshAccess());
  EXPECT_EQ(Exchanges(), 1);  // without a secret there is nothing to try next
  const TokenReply withoutSecret = Refresh("grant_type=refresh_token&refresh_token=refresh-1&client_id=key");
  EXPECT_EQ(withoutSecret.status, 400);
  EXPECT_EQ(dropbox::ErrorTag(withoutSecret.body), "invalid_request");
  EXPECT_NE(withoutSecret.body.find("No auth function available for given request"), std::string::npos);

  // The updater that still carries the secret renews it: the key alone first, then with the secret.
  client.App.Secret = "secret";
  EXPECT_TRUE(client.RefreshAccess());
  EXPECT_EQ(Exchanges(), 4);
  EXPECT_EQ(client.Tokens.AccessToken, standin->IssuedAccessToken());
  // Marked as a PKCE sign-in's, the same token needs no secret.
  standin->Apply(R"({"refresh_token_pkce": true})");
  client.App.Secret.clear();
  EXPECT_TRUE(client.RefreshAccess());
  EXPECT_EQ(Exchanges(), 5);
}

TEST_F(RefreshOverHttp, AWrongSecretOrKeyIsRefusedInTheServicesShape) {
  struct Case {
    const char* what;
    std::string form;
    std::string basic;
    int status;
    const char* error;
  };
  const std::string refresh = "grant_type=refresh_token&refresh_token=refresh-1";
  const Case cases[] = {
      {"wrong secret", refresh + "&client_id=key&client_secret=wrong", "", 400, "invalid_client"},
      {"empty secret", refresh + "&client_id=key&client_secret=", "", 400, "invalid_client"},
      {"wrong key", refresh + "&client_id=other&client_secret=secret", "", 400, "invalid_client"},
      {"no key", refresh + "&client_secret=secret", "", 400, "invalid_client"},
      {"wrong secret, Basic", refresh, "a2V5Ondyb25n", 401, "invalid_client"},  // key:wrong
      {"unknown token", "grant_type=refresh_token&refresh_token=other&client_id=key&client_secret=secret", "", 400,
       "invalid_grant"},
      {"right key and secret", refresh + "&client_id=key&client_secret=secret", "", 200, ""},
      {"right key and secret, Basic", refresh, "a2V5OnNlY3JldA==", 200, ""},  // key:secret
  };
  for (const Case& c : cases) {
    const TokenReply reply = Refresh(c.form, c.basic);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(dropbox::ErrorTag(reply.body), c.error) << c.what << ": " << reply.body;
    if (c.status == 200) {
      EXPECT_FALSE(dropbox::AccessTokenOf(reply.body).empty()) << c.what;
    }
  }
}

}  // namespace
}  // namespace zura::storage
