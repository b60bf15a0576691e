// The http service against the storage stand-in over real HTTP on 127.0.0.1: natively in-process,
// under Wine against the native stand-in program.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "platform/http.h"
#include "tests/support/standin_session.h"

namespace zura::platform::http {
namespace {

using namespace std::chrono_literals;
using test::StandinSession;

struct Fetched {
  Response response;
  std::string body;
  std::vector<std::size_t> blocks;
};

Fetched Fetch(const Request& request) {
  Fetched fetched;
  fetched.response = Send(request, [&](const Response& response, std::string_view block) {
    EXPECT_NE(response.status, 0);  // status and headers are known before the first block
    fetched.body += block;
    fetched.blocks.push_back(block.size());
  });
  return fetched;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string RandomBytes(std::size_t size) {
  std::mt19937 generator(12345);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

Request Download(const std::string& base, const std::string& name) {
  Request request;
  request.url = base + "/2/files/download";
  request.headers = {{"Authorization", "Bearer good-token"}, {"Dropbox-API-Arg", "{\"path\": \"/" + name + "\"}"}};
  return request;
}

HttpError::Kind KindOfFailure(const Request& request) {
  try {
    Fetch(request);
  } catch (const HttpError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "the request to " << request.url << " did not fail";
  return HttpError::Kind::CannotStart;
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    standin_ = test::StartStandin(R"({"access_token": "good-token", "app_key": "key", "block_size": 65536})", &whyNot);
    if (!standin_) GTEST_SKIP() << whyNot;
  }

  std::unique_ptr<StandinSession> standin_;
};

TEST_F(HttpTest, SendsMethodHeadersAndBodyAsGivenAndAddsNoContentType) {
  Request request;
  request.url = standin_->Url() + "/_standin/echo";
  request.userAgent = "ZuRa test agent/1.0";
  request.headers = {{"X-Zura-Test", "one two"}, {"Dropbox-API-Arg", "{\"path\": \"/\\u00e9.zip\"}"}};
  request.body = "payload \x01\x02";
  Fetched fetched = Fetch(request);
  EXPECT_EQ(fetched.response.status, 200);
  ASSERT_NE(FindHeader(fetched.response.headers, "content-type"), nullptr);
  EXPECT_EQ(*FindHeader(fetched.response.headers, "CONTENT-TYPE"), "application/json");
  EXPECT_NE(fetched.body.find(R"("method":"POST")"), std::string::npos) << fetched.body;
  EXPECT_NE(fetched.body.find(R"(["X-Zura-Test","one two"])"), std::string::npos) << fetched.body;
  EXPECT_NE(fetched.body.find(R"(["Dropbox-API-Arg","{\"path\": \"/\\u00e9.zip\"}"])"), std::string::npos)
      << fetched.body;
  EXPECT_NE(fetched.body.find("ZuRa test agent/1.0"), std::string::npos) << fetched.body;
  EXPECT_NE(fetched.body.find(R"("body":"payload \u0001\u0002")"), std::string::npos) << fetched.body;
  // A POST gets no form Content-Type and no "Expect: 100-continue" behind the caller's back.
  EXPECT_EQ(Lower(fetched.body).find("content-type"), std::string::npos) << fetched.body;
  EXPECT_EQ(Lower(fetched.body).find("100-continue"), std::string::npos) << fetched.body;

  request.headers = {{"Content-Type", "application/json"}};
  request.body = "null";
  fetched = Fetch(request);
  EXPECT_NE(fetched.body.find(R"(["Content-Type","application/json"])"), std::string::npos) << fetched.body;

  request.method = "GET";
  request.body.clear();
  EXPECT_NE(Fetch(request).body.find(R"("method":"GET")"), std::string::npos);
}

TEST_F(HttpTest, AnyStatusIsAReplyAndRedirectsAreNotFollowed) {
  Request account;
  account.url = standin_->Url() + "/2/users/get_current_account";
  account.headers = {{"Authorization", "Bearer wrong-token"}, {"Content-Type", "application/json"}};
  account.body = "null";
  Fetched fetched = Fetch(account);
  EXPECT_EQ(fetched.response.status, 401);
  EXPECT_NE(fetched.body.find("invalid_access_token"), std::string::npos) << fetched.body;

  account.headers[0].second = "Bearer good-token";
  fetched = Fetch(account);
  EXPECT_EQ(fetched.response.status, 200);
  EXPECT_NE(fetched.body.find("account_id"), std::string::npos);

  Request authorize;
  authorize.method = "GET";
  authorize.url = standin_->Url() +
                  "/oauth2/authorize?client_id=key&response_type=code&code_challenge_method=S256"
                  "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&state=s1"
                  "&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fdone";
  fetched = Fetch(authorize);
  EXPECT_EQ(fetched.response.status, 302);
  ASSERT_NE(FindHeader(fetched.response.headers, "location"), nullptr);
  EXPECT_EQ(FindHeader(fetched.response.headers, "location")->rfind("http://127.0.0.1:9/done?code=", 0), 0u);

  standin_->Apply(R"({"faults": {"server_errors": 1, "server_error_status": 503}})");
  EXPECT_EQ(Fetch(account).response.status, 503);
  EXPECT_EQ(Fetch(account).response.status, 200);
  EXPECT_EQ(standin_->RequestCount("/2/users/get_current_account"), 4);
}

TEST_F(HttpTest, StreamsTheBodyInBlocksWithAndWithoutContentLength) {
  const std::string content = RandomBytes(3 * 1024 * 1024 + 17);
  standin_->PutFile("big.bin", content);
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
    standin_->Apply(chunked ? R"({"chunked": true})" : R"({"chunked": false})");
    const Fetched fetched = Fetch(Download(standin_->Url(), "big.bin"));
    EXPECT_EQ(fetched.response.status, 200);
    ASSERT_EQ(fetched.body.size(), content.size());
    EXPECT_TRUE(fetched.body == content);
    EXPECT_GT(fetched.blocks.size(), 1u);
    EXPECT_EQ(std::count(fetched.blocks.begin(), fetched.blocks.end(), 0u), 0);
    const std::string* result = FindHeader(fetched.response.headers, "dropbox-api-result");
    ASSERT_NE(result, nullptr);
    EXPECT_NE(result->find("\"size\":" + std::to_string(content.size())), std::string::npos) << *result;
    EXPECT_EQ(FindHeader(fetched.response.headers, "Content-Length") != nullptr, !chunked);
  }

  Request ranged = Download(standin_->Url(), "big.bin");
  ranged.headers.emplace_back("Range", "bytes=1000-");
  const Fetched fetched = Fetch(ranged);
  EXPECT_EQ(fetched.response.status, 206);
  EXPECT_TRUE(fetched.body == content.substr(1000));
}

TEST_F(HttpTest, IdleTimeoutEndsAStalledReplyButNotASlowOne) {
  standin_->PutFile("slow.bin", std::string(4 * 1024, 'x'));
  standin_->Apply(R"({"block_size": 1024, "faults": {"slow_ms": 300, "endpoint": "/2/files/download"}})");
  Request request = Download(standin_->Url(), "slow.bin");
  request.idleTimeout = 1000ms;
  // Five waits of 300 ms: longer than the idle timeout in all, but never idle for that long.
  EXPECT_EQ(Fetch(request).body.size(), 4u * 1024);

  // Stalled after the headers, inside the body.
  standin_->Apply(R"({"faults": {"slow_ms": 3000, "endpoint": "/2/files/download"}})");
  EXPECT_EQ(KindOfFailure(request), HttpError::Kind::Dropped);

  // Stalled before the headers.
  standin_->Apply(R"({"faults": {"slow_ms": 3000, "endpoint": "/2/users/get_current_account"}})");
  Request account;
  account.url = standin_->Url() + "/2/users/get_current_account";
  account.headers = {{"Authorization", "Bearer good-token"}, {"Content-Type", "application/json"}};
  account.body = "null";
  account.idleTimeout = 1000ms;
  EXPECT_EQ(KindOfFailure(account), HttpError::Kind::Dropped);
}

TEST_F(HttpTest, ACutConnectionIsDropped) {
  standin_->PutFile("cut.bin", RandomBytes(1024 * 1024));
  standin_->Apply(R"({"faults": {"cut_after": 100000}})");
  std::size_t received = 0;
  try {
    Send(Download(standin_->Url(), "cut.bin"), [&](const Response&, std::string_view block) { received += block.size(); });
    ADD_FAILURE() << "a reply cut short of its Content-Length was taken as complete";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpError::Kind::Dropped) << error.what();
  }
  EXPECT_LE(received, 100000u);
}

TEST_F(HttpTest, ACutChunkedReplyIsNeverDeliveredWhole) {
  standin_->PutFile("cut.bin", RandomBytes(1024 * 1024));
  standin_->Apply(R"({"chunked": true, "faults": {"cut_after": 100000}})");
  std::size_t received = 0;
  try {
    Send(Download(standin_->Url(), "cut.bin"), [&](const Response&, std::string_view block) { received += block.size(); });
    // Wine's WinINet ends a chunked reply quietly when the connection closes before the last
    // chunk; the caller then sees a short body, which the download's size check refuses.
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpError::Kind::Dropped) << error.what();
  }
  EXPECT_LE(received, 100000u);
}

TEST_F(HttpTest, AFailedTlsHandshakeOrAClosedPortCannotConnect) {
  // The stand-in speaks plain HTTP: a TLS client hello gets no certificate back.
  Request tls;
  tls.url = "https://127.0.0.1:" + standin_->Url().substr(standin_->Url().rfind(':') + 1) + "/_standin/echo";
  tls.idleTimeout = 10s;
  EXPECT_EQ(KindOfFailure(tls), HttpError::Kind::CannotConnect);

  const std::string url = standin_->Url() + "/2/users/get_current_account";
  standin_.reset();  // the port is closed again
  Request request;
  request.url = url;
  EXPECT_EQ(KindOfFailure(request), HttpError::Kind::CannotConnect);
}

TEST_F(HttpTest, PlainHttpOffLoopbackIsRefusedBeforeConnecting) {
  Request request;
  // TEST-NET-1: a connection attempt would hang until the timeout rather than fail.
  request.url = "http://192.0.2.1:80/2/users/get_current_account";
  request.idleTimeout = 60s;
  try {
    Fetch(request);
    ADD_FAILURE() << "plain http off loopback was sent";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpError::Kind::CannotConnect);
    EXPECT_NE(std::string(error.what()).find("loopback"), std::string::npos) << error.what();
  }

  // localhost is loopback by name.
  Request local;
  local.url = "http://localhost:" + standin_->Url().substr(standin_->Url().rfind(':') + 1) + "/_standin/echo";
  EXPECT_EQ(Fetch(local).response.status, 200);
}

TEST_F(HttpTest, AnExceptionFromTheSinkCancelsTheRequestAndPropagates) {
  struct Cancelled {};
  standin_->PutFile("big.bin", RandomBytes(2 * 1024 * 1024));
  int blocks = 0;
  EXPECT_THROW(Send(Download(standin_->Url(), "big.bin"),
                    [&](const Response&, std::string_view) {
                      ++blocks;
                      throw Cancelled{};
                    }),
               Cancelled);
  EXPECT_EQ(blocks, 1);
}

}  // namespace
}  // namespace zura::platform::http
