// The Dropbox client against a scripted transport: the protocol, retries, token renewal, the
// listing and the checked download.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "storage/adv_dropbox.h"
#include "storage/content_hash.h"
#include "storage/other_clients.h"
#include "tests/storage/fake_transport.h"
#include "tests/support/test_support.h"

#ifndef _WIN32
#include "platform/headless/headless_ui.h"  // its clock, which the test moves
#endif

namespace zura::storage {
namespace {

using namespace std::chrono_literals;
using platform::http::FindHeader;
using platform::http::HttpError;
using test::FakeAnswer;
using test::TempFolder;

// Each test queues scripted answers on a fake transport, calls the client and compares the
// recorded requests, pauses and progress events with exact values. Every attempt takes the next
// answer in the queue, so a test must queue one per expected attempt, retries and token renewals
// included. The shared fixture wires the client to the fake and to a recording sleep; the download
// fixture builds on it with an item of 100000 bytes, its hash and a temporary folder in which the
// written file can be examined. The last test needs no transport and checks that two other clients
// refuse their operations.
constexpr const char* kAccount = R"({"account_id": "dbid:abc", "name": {"display_name": "Vendor"}})";
constexpr const char* kExpired =
    R"({"error_summary": "expired_access_token/..", "error": {".tag": "expired_access_token"}})";
// The two fields disagree here: the summary speaks of an expired token, the tag of an invalid one.
// It is answered where no refresh token is held, so the client can only report false.
constexpr const char* kInvalid =
    R"({"error_summary": "expired_access_token/", "error": {".tag": "invalid_access_token"}})";

struct ProgressEvent {
  std::string fileName;
  std::int64_t position;
  std::int64_t total;
};

// GoogleTest builds a new fixture for each test, so queued answers, tokens and recorded events do
// not carry over. The client's callbacks capture this and write into the fixture's vectors.
class DropboxClient : public testing::Test {
 protected:
  DropboxClient() {
    client.Endpoints = {"http://api.test", "http://content.test", "http://www.test"};
    client.Agent = "TestAgent/1.0";
    client.App = {"appkey", "appsecret"};
    client.Tokens.AccessToken = "access-1";
    // The reference wrapper makes the client call the fixture's own fake. A copy would take its
    // answers and record its requests where the tests cannot see them.
    client.Transport = std::ref(fake);
    // Pauses are recorded instead of slept, so the backoff can be compared to the millisecond and
    // the tests do not wait.
    client.Sleep = [this](std::chrono::milliseconds duration) { waits.push_back(duration); };
    client.OnDownloadProgress = [this](TCloudStorage& sender, const std::string& fileName, std::int64_t position,
                                       std::int64_t total) {
      EXPECT_EQ(&sender, &client);
      progress.push_back({fileName, position, total});
    };
  }

  // The checked access throws when fewer requests were made than a test expects, which fails the
  // test instead of reading past the vector.
  const platform::http::Request& Request(size_t index) { return fake.requests.at(index); }
  // A missing header becomes a visible marker, so that it cannot be mistaken for one sent with an
  // empty value.
  std::string Header(size_t index, const char* name) {
    const std::string* value = FindHeader(Request(index).headers, name);
    return value != nullptr ? *value : "<absent>";
  }

  // Declared before the client, which holds a reference to it: members are destroyed in reverse
  // order, so the reference stays valid for the client's whole life.
  test::FakeTransport fake;
  TAdvDropBox client;
  std::vector<std::chrono::milliseconds> waits;
  std::vector<ProgressEvent> progress;
};

// The whole message is compared, but the exception's type is not; tests that care about the type
// catch it themselves.
void ExpectError(const std::function<void()>& action, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "no error; expected: " << message;
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()), message);
  }
}

TEST_F(DropboxClient, TokenTestAsksForTheAccountWithTheBearerToken) {
  fake.Answer(200, kAccount);
  EXPECT_TRUE(client.TestTokens());
  ASSERT_EQ(fake.requests.size(), 1u);
  EXPECT_EQ(Request(0).method, "POST");
  EXPECT_EQ(Request(0).url, "http://api.test/2/users/get_current_account");
  // The call has no arguments, and the JSON literal null stands for that in a body declared as
  // application/json.
  EXPECT_EQ(Request(0).body, "null");
  EXPECT_EQ(Request(0).userAgent, "TestAgent/1.0");
  EXPECT_EQ(Header(0, "Content-Type"), "application/json");
  EXPECT_EQ(Header(0, "Authorization"), "Bearer access-1");
  // The reply's reading is reported with Total 0.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().position, static_cast<std::int64_t>(std::string(kAccount).size()));
  EXPECT_EQ(progress.back().total, 0);
}

TEST_F(DropboxClient, TokenTestAnswersFalseForRejectedTokensAndRecordsWithoutAnId) {
  // Paired by index with the statuses below: a rejected token, a record with an empty id, text
  // that is not JSON, and JSON that is not an object. None of them may raise.
  const std::string answers[] = {kInvalid, R"({"account_id": ""})", "not json", R"([1, 2])"};
  const int statuses[] = {401, 200, 200, 200};
  for (size_t i = 0; i < std::size(answers); ++i) {
    fake.Answer(statuses[i], answers[i]);
    EXPECT_FALSE(client.TestTokens()) << answers[i];
  }
  EXPECT_EQ(fake.requests.size(), std::size(answers));  // a rejection is not retried
}

TEST_F(DropboxClient, EmptyAccessTokenAndEmptyRefreshTokenMakeNoRequest) {
  // The fixture never sets a refresh token, so both are empty from here on and each call has to
  // return before it reaches the transport.
  client.Tokens.AccessToken.clear();
  EXPECT_FALSE(client.TestTokens());
  EXPECT_FALSE(client.RefreshAccess());
  EXPECT_TRUE(fake.requests.empty());
}

TEST_F(DropboxClient, UnreachableServiceRaisesTheSystemsTexts) {
  fake.Answer(FakeAnswer().Failure(HttpError::Kind::CannotConnect));
  // With a trailing slash on the endpoint the message still shows a single slash before the path,
  // so joining the two must not double it.
  client.Endpoints.Api = "http://api.test/";
  ExpectError([&] { client.TestTokens(); }, "Cannot open URL http://api.test/2/users/get_current_account");
  fake.Answer(FakeAnswer().Failure(HttpError::Kind::CannotStart));
  ExpectError([&] { client.TestTokens(); }, "Unable to initialize Wininet");
  // A service that keeps failing is unreachable too: three attempts with growing pauses.
  for (int i = 0; i < 3; ++i) fake.Answer(503, "busy");
  ExpectError([&] { client.TestTokens(); }, "Cannot open URL http://api.test/2/users/get_current_account");
  // The two failures to connect or start took one request each and the 503 took three, so only the
  // latter was retried.
  EXPECT_EQ(fake.requests.size(), 5u);
  // The pause doubles from 500 ms, and none follows the last attempt: three attempts make two
  // pauses.
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{500ms, 1000ms}));
}

TEST_F(DropboxClient, RetriesAfterRetryAfterAndDroppedConnections) {
  // Written in lower case here and in mixed case further down, because header names are compared
  // without regard to case.
  fake.Answer(429, "{}", {{"retry-after", "2"}});
  fake.Answer(FakeAnswer().Body(kAccount).DropAfter(5));
  fake.Answer(200, kAccount);
  EXPECT_TRUE(client.TestTokens());
  // The first pause is the header's two seconds. The dropped connection is already the second
  // failure, so its pause is the second backoff step of 1000 ms and not the first of 500 ms.
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{2000ms, 1000ms}));

  // A Retry-After beyond the limit is not waited for.
  fake.Answer(429, "{}", {{"Retry-After", "3600"}});
  ExpectError([&] { client.TestTokens(); }, "Cannot open URL http://api.test/2/users/get_current_account");
  EXPECT_EQ(fake.Pending(), 0u);
}

TEST_F(DropboxClient, RefreshExchangesTheRefreshTokenForANewAccessTokenWithTheKeyAlone) {
  // All three trailing characters need percent-encoding in a form body: they become %2F, %2B and
  // %3D. A bare plus sign would be read as a space.
  client.Tokens.RefreshToken = "refresh/+=";
  fake.Answer(200, R"({"access_token": "access-2", "token_type": "bearer", "expires_in": 14400})");
  EXPECT_TRUE(client.RefreshAccess());
  EXPECT_EQ(client.Tokens.AccessToken, "access-2");
  EXPECT_EQ(Request(0).url, "http://api.test/oauth2/token");
  EXPECT_EQ(Header(0, "Content-Type"), "application/x-www-form-urlencoded");
  // The refresh token in the body is the credential of this request, so the old access token must
  // not be sent along.
  EXPECT_EQ(Header(0, "Authorization"), "<absent>");
  // The grant of a token from a PKCE sign-in: the secret stays home although the client has one.
  EXPECT_EQ(Request(0).body, "grant_type=refresh_token&refresh_token=refresh%2F%2B%3D&client_id=appkey");
  EXPECT_EQ(fake.requests.size(), 1u);
}

// A token from an exchange that sent the secret is refused without it; the client that has one
// then asks once more with it. A refusal no secret can mend, and a client without one, end there.
TEST_F(DropboxClient, RefreshAsksAgainWithTheSecretOnlyWhenThatCanHelp) {
  constexpr const char* kNeedsSecret =
      R"({"error": "invalid_request", "error_description": "No auth function available for given request"})";
  constexpr const char* kRevoked = R"({"error": "invalid_grant", "error_description": "refresh token is invalid"})";
  constexpr const char* kWithSecret =
      "grant_type=refresh_token&refresh_token=r&client_id=appkey&client_secret=appsecret";
  struct Case {
    const char* name;
    const char* secret;
    const char* firstAnswer;
    int secondStatus;  // 0: no second request expected
    bool renewed;
  };
  // The first two cases share the first refusal, and the second answer decides between them. The
  // other two end after one request for different reasons: the error is not one that the secret
  // can mend, or there is no secret to add.
  const Case cases[] = {
      {"a token that needs the secret", "appsecret", kNeedsSecret, 200, true},
      {"the secret refused too", "appsecret", kNeedsSecret, 400, false},
      {"a revoked token", "appsecret", kRevoked, 0, false},
      {"a client without a secret", "", kNeedsSecret, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that the indexes 0 and 1 below mean the first and second request of this case.
    fake.requests.clear();
    client.App.Secret = c.secret;
    // A renewal in an earlier case has replaced the access token, so each case sets the same pair
    // again. That access-1 is still there afterwards shows that a refused refresh leaves the held
    // token alone.
    client.Tokens = {};
    client.Tokens.AccessToken = "access-1";
    client.Tokens.RefreshToken = "r";
    fake.Answer(400, c.firstAnswer);
    if (c.secondStatus == 200) fake.Answer(200, R"({"access_token": "access-2"})");
    if (c.secondStatus == 400) fake.Answer(400, R"({"error": "invalid_client"})");
    EXPECT_EQ(client.RefreshAccess(), c.renewed);
    EXPECT_EQ(client.Tokens.AccessToken, c.renewed ? "access-2" : "access-1");
    // Fatal on a mismatch, because the second request is looked up by index below.
    ASSERT_EQ(fake.requests.size(), c.secondStatus == 0 ? 1u : 2u);
    EXPECT_EQ(Request(0).body, "grant_type=refresh_token&refresh_token=r&client_id=appkey");
    if (c.secondStatus != 0) {
      EXPECT_EQ(Request(1).body, kWithSecret);
    }
  }
}

TEST_F(DropboxClient, AnExpiredAccessTokenIsRenewedOnceWhenARefreshTokenIsHeld) {
  client.Tokens.RefreshToken = "refresh-1";
  fake.Answer(401, kExpired);
  fake.Answer(200, R"({"access_token": "access-2"})");
  fake.Answer(200, kAccount);
  EXPECT_TRUE(client.TestTokens());
  // The rejected call, the renewal and the repeated call; the repeat has to carry the new token.
  ASSERT_EQ(fake.requests.size(), 3u);
  EXPECT_EQ(Header(2, "Authorization"), "Bearer access-2");

  // Expired again right after the renewal: no second renewal.
  fake.Answer(401, kExpired);
  fake.Answer(200, R"({"access_token": "access-3"})");
  fake.Answer(401, kExpired);
  EXPECT_FALSE(client.TestTokens());
  // Three requests from the first call and three from this one. The limit of one renewal holds for
  // a single call: this one renewed again although the call before it had done so too.
  EXPECT_EQ(fake.requests.size(), 6u);

  // Without a refresh token an expired token is simply rejected.
  client.Tokens.RefreshToken.clear();
  fake.Answer(401, kExpired);
  EXPECT_FALSE(client.TestTokens());
  EXPECT_EQ(fake.requests.size(), 7u);
}

// Assembles the JSON by plain concatenation, so the tag and name must not contain characters that
// need escaping. The two timestamps differ, which lets a test tell which one ended up in which
// field.
std::string Entry(const char* tag, const char* name, long long size = 0) {
  return std::string(R"({".tag": ")") + tag + R"(", "name": ")" + name + R"(", "path_display": "/)" + name +
         R"(", "id": "id:x", "size": )" + std::to_string(size) +
         R"(, "client_modified": "2024-05-01T12:34:56Z", "server_modified": "2024-05-02T00:00:01Z"})";
}

TEST_F(DropboxClient, ListingKeepsTheServicesOrderAcrossPagesAndSkipsDeletedEntries) {
  fake.Answer(200, R"({"entries": [)" + Entry("file", "ZuRa program 1.25.zip", 1234) + "," + Entry("deleted", "gone") +
                       "," + Entry("folder", "Old") + R"(], "cursor": "c1", "has_more": true})");
  fake.Answer(
      200, R"({"entries": [)" + Entry("file", "A first by name.txt", 5) + R"(], "cursor": "c2", "has_more": false})");
  client.GetDriveInfo();

  EXPECT_EQ(Request(0).url, "http://api.test/2/files/list_folder");
  // Compared as text, so the order of the keys and the absence of spaces are part of the
  // expectation.
  EXPECT_EQ(Request(0).body, R"({"limit":2000,"path":"","recursive":false})");
  EXPECT_EQ(Request(1).url, "http://api.test/2/files/list_folder/continue");
  EXPECT_EQ(Request(1).body, R"({"cursor":"c1"})");
  const TCloudItems& drive = client.Drive();
  // Four entries came on two pages and the deleted one is dropped. The last name would sort before
  // the others, so its place at the end shows that the order of arrival is kept.
  ASSERT_EQ(drive.Count(), 3u);
  EXPECT_EQ(drive[0].FileName, "ZuRa program 1.25.zip");
  EXPECT_EQ(drive[0].ItemType, ciFile);
  EXPECT_EQ(drive[0].Size, 1234);
  EXPECT_EQ(drive[1].FileName, "Old");
  EXPECT_EQ(drive[1].ItemType, ciFolder);
  EXPECT_EQ(drive[2].FileName, "A first by name.txt");
  using namespace std::chrono;
  // The client's time becomes the creation date and the server's the modified date. Both are read
  // as UTC, as the Z in the entry says.
  EXPECT_EQ(drive[0].CreationDate, sys_days(2024y / May / 1) + 12h + 34min + 56s);
  EXPECT_EQ(drive[0].ModifiedDate, sys_days(2024y / May / 2) + 1s);
}

TEST_F(DropboxClient, ARepliesWithoutAListingLeaveDriveEmptyWithoutAnError) {
  // An error status, a JSON object without entries, and a proper listing that happens to be empty.
  const std::vector<FakeAnswer> firstPages = {
      FakeAnswer().Status(409).Body(R"({"error": {".tag": "path"}})"),
      FakeAnswer().Body(R"({"unexpected": true})"),
      FakeAnswer().Body(R"({"entries": [], "cursor": "", "has_more": false})"),
  };
  for (const FakeAnswer& answer : firstPages) {
    // A listing with one file is loaded before each reply under test; an empty drive afterwards
    // then proves that the old entries were dropped, not that there were none.
    fake.Answer(200, R"({"entries": [)" + Entry("file", "stale.zip") + R"(], "has_more": false})");
    client.GetDriveInfo();
    ASSERT_EQ(client.Drive().Count(), 1u);
    fake.Answer(answer);
    client.GetDriveInfo();
    EXPECT_TRUE(client.Drive().Empty()) << answer.body;
  }
  // A later page that fails leaves no partial listing.
  fake.Answer(200, R"({"entries": [)" + Entry("file", "a.zip") + R"(], "cursor": "c1", "has_more": true})");
  fake.Answer(400, "bad cursor");
  client.GetDriveInfo();
  EXPECT_TRUE(client.Drive().Empty());
}

// Adds an item whose size and hash really belong to the content, since the download checks both
// before it keeps the file.
class DropboxDownload : public DropboxClient {
 protected:
  DropboxDownload() {
    for (int i = 0; i < 100000; ++i) content += static_cast<char>('a' + i % 26);
    item.FileName = "ZuRa program 1.25.zip";
    item.Path = "/ZuRa program 1.25.zip";
    // Size and hash are taken after the content is complete; a change to the content further on
    // would make every good download fail its checks.
    item.Size = static_cast<std::int64_t>(content.size());
    item.ContentHash = ContentHashOf(content);
    target = folder.Path() / "package.zip";
  }

  // The metadata the service sends along with the bytes. A size here that differs from the listed
  // one makes the download fail, as the changed-size case below shows.
  platform::http::Headers Result(std::int64_t size) {
    return {{"Dropbox-API-Result", R"({"name": "x", "size": )" + std::to_string(size) + "}"}};
  }
  bool Download() { return client.Download(item, test::ToCorePath(target)); }
  // Nothing in the folder: neither the target nor a temporary file.
  bool FolderEmpty() { return test::fs::is_empty(folder.Path()); }

  TempFolder folder;
  std::string content;
  TCloudItem item;
  test::fs::path target;
};

TEST_F(DropboxDownload, StreamsTheItemWithRisingProgressAndAHeaderSafeArgument) {
  // The literal is split before the letter e because that is a hexadecimal digit: in one piece the
  // escape would take it in and no longer mean the single byte 9F.
  item.FileName =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xF0\x9F\x98\x80\x7F.zip";
  item.Path = "/" + item.FileName;
  fake.Answer(FakeAnswer().Headers(Result(item.Size)).Body(content).BlockSize(7000));
  EXPECT_TRUE(Download());
  EXPECT_EQ(test::ReadFile(target), content);

  EXPECT_EQ(Request(0).url, "http://content.test/2/files/download");
  // The argument travels in a header, so the request has neither a body nor a content type.
  EXPECT_EQ(Request(0).body, "");
  EXPECT_EQ(Header(0, "Content-Type"), "<absent>");
  // Everything outside printable ASCII is escaped so that the value can stand in a header. The
  // emoji lies beyond 16 bits and takes a surrogate pair, and the DEL character is escaped
  // although it is ASCII.
  EXPECT_EQ(Header(0, "Dropbox-API-Arg"), R"({"path":"/Gr\u00fc\u00dfe \ud83d\ude00\u007f.zip"})");
  // Rounded up: 100000 bytes in blocks of 7000 make 14 full blocks and one of 2000, so 15 events.
  // The last position is capped at the item's size, where 15 times 7000 would give 105000.
  ASSERT_EQ(progress.size(), (content.size() + 6999) / 7000);
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].fileName, item.FileName);
    EXPECT_EQ(progress[i].total, item.Size);
    EXPECT_EQ(progress[i].position, std::min<std::int64_t>(item.Size, 7000 * static_cast<std::int64_t>(i + 1)));
  }
  // Only the target is left.
  EXPECT_EQ(std::distance(test::fs::directory_iterator(folder.Path()), test::fs::directory_iterator()), 1);
}

#ifndef _WIN32
TEST_F(DropboxDownload, ReportsEveryBlockButProcessesMessagesAtTheFirstAndThenEveryThirtyMilliseconds) {
  platform::headless::ResetHeadlessUi();
  std::vector<std::int64_t> processedAt;
  // Reads the newest progress event to learn at which block messages were processed, so the client
  // has to report a block before it processes messages for it. The handler refers to a local
  // vector and must not run after this test.
  platform::headless::SetPendingMessagesHandler([&] { processedAt.push_back(progress.back().position); });
  client.OnDownloadProgress = [&](TCloudStorage&, const std::string& fileName, std::int64_t position,
                                  std::int64_t total) {
    progress.push_back({fileName, position, total});
    platform::headless::PassTimeBusy(10);  // each block arrives 10 ms after the one before
  };
  fake.Answer(FakeAnswer().Headers(Result(item.Size)).Body(content).BlockSize(1000));
  EXPECT_TRUE(Download());
  EXPECT_EQ(progress.size(), 100u);
  // Blocks 1, 4, 7, ...: the first at once (so "X" works from the start), then 30 ms apart.
  std::vector<std::int64_t> expected;
  // The positions run 1000, 4000, 7000 and so on up to 100000, which makes 34 of the 100 blocks.
  for (std::int64_t position = 1000; position <= item.Size; position += 3000) expected.push_back(position);
  EXPECT_EQ(processedAt, expected);
  platform::headless::ResetHeadlessUi();
}
#endif

TEST_F(DropboxDownload, AFaultyReplyRaisesAndLeavesNoFile) {
  struct Case {
    const char* what;
    std::vector<FakeAnswer> answers;
    std::string message;
  };
  const std::string prefix = "Download of \"ZuRa program 1.25.zip\" failed: ";
  std::string wrong = content;
  // The content has only lower-case letters, so this byte is sure to differ while the length stays
  // the same; the hash alone can reveal it.
  wrong[500] = 'Z';
  // Faults with a single answer are final at once, while short and cut replies use up three
  // attempts. In the last case each new reply is the whole item again, so the count restarts and
  // the message says 10 bytes, not 30.
  const std::vector<Case> cases = {
      {"error answer",
       {FakeAnswer().Status(409).Body(R"({"error": {".tag": "path"}})")},
       prefix + "the service answered with status 409"},
      {"short three times",
       {FakeAnswer().Body(content.substr(0, 99999)), FakeAnswer().Status(206).Body(""),
        FakeAnswer().Status(206).Body("")},
       prefix + "received 99999 of 100000 bytes"},
      {"long", {FakeAnswer().Body(content + "x")}, prefix + "the service sent more than 100000 bytes"},
      {"wrong hash", {FakeAnswer().Body(wrong)}, prefix + "the content does not match its hash"},
      {"changed size", {FakeAnswer().Headers(Result(5)).Body(content)}, prefix + "the item is now 5 bytes, not 100000"},
      {"cut three times",
       {FakeAnswer().Body(content).DropAfter(10), FakeAnswer().Body(content).DropAfter(10),
        FakeAnswer().Body(content).DropAfter(10)},
       prefix + "the connection was lost after 10 of 100000 bytes"},
  };
  for (const Case& c : cases) {
    for (const FakeAnswer& answer : c.answers) fake.Answer(answer);
    ExpectError([&] { Download(); }, c.message);
    EXPECT_TRUE(FolderEmpty()) << c.what;
    // Nothing left in the queue means that all the scripted attempts were really made, and that
    // the next case starts with its own answers.
    EXPECT_EQ(fake.Pending(), 0u) << c.what;
  }
}

TEST_F(DropboxDownload, ACutConnectionResumesWithARangeOrStartsOver) {
  fake.Answer(FakeAnswer().Body(content).BlockSize(1000).DropAfter(30000));
  // A reply that ends early without an error is a cut connection too.
  fake.Answer(FakeAnswer()
                  .Status(206)
                  .Headers({{"Content-Range", "bytes 30000-99999/100000"}})
                  .Body(content.substr(30000, 20000)));
  // This time the service ignores the range and sends everything again.
  fake.Answer(FakeAnswer().Body(content));
  EXPECT_TRUE(Download());
  // The last reply starts again at byte 0, so the 50000 bytes already written have to be
  // discarded; appending to them would give a file of 150000.
  EXPECT_EQ(test::ReadFile(target), content);
  EXPECT_EQ(Header(0, "Range"), "<absent>");
  // 30000 bytes arrived before the first cut. The second reply promised 70000 and brought 20000,
  // so the third request goes on from 50000.
  EXPECT_EQ(Header(1, "Range"), "bytes=30000-");
  EXPECT_EQ(Header(2, "Range"), "bytes=50000-");
}

TEST_F(DropboxDownload, RetriesAfterServerErrorsAndReplacesAnOldTarget) {
  test::WriteFile(target, "old package");
  fake.Answer(500, "oops");
  fake.Answer(429, "slow down", {{"Retry-After", "1"}});
  fake.Answer(FakeAnswer().Headers(Result(item.Size)).Body(content));
  EXPECT_TRUE(Download());
  EXPECT_EQ(test::ReadFile(target), content);
  // The first pause is the ordinary backoff after the 500. The second is the one second the
  // service asked for, which equals the next backoff step.
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{500ms, 1000ms}));
  // The pause before a retry reports nothing to the progress bar; error answers are not progress.
  for (const ProgressEvent& event : progress) EXPECT_EQ(event.total, item.Size);
}

TEST_F(DropboxDownload, AnUnwritableTargetRaisesThePlatformsText) {
  const std::string missing = test::ToCorePath(folder.Path() / "no such folder" / "package.zip");
  try {
    client.Download(item, missing);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& error) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // What follows the prefix is the system's own wording and is left open.
    EXPECT_EQ(std::string(error.what()).rfind("Cannot create file \"" + missing + "\". ", 0), 0u) << error.what();
  }
  // The file is created before the service is asked, so a bad target costs no request.
  EXPECT_TRUE(fake.requests.empty());
}

TEST(NeverSelectedClients, RefuseEveryOperation) {
  TAdvGDrive drive;
  TAdvSkyDrive sky;
  const TCloudItem item;
  // The casts give both pointers the one type the list needs, and the calls go through the common
  // base as a caller holding any storage would make them.
  for (TCloudStorage* client : {static_cast<TCloudStorage*>(&drive), static_cast<TCloudStorage*>(&sky)}) {
    EXPECT_THROW(client->TestTokens(), ENotSupported);
    EXPECT_THROW(client->RefreshAccess(), ENotSupported);
    EXPECT_THROW(client->DoAuth(), ENotSupported);
    EXPECT_THROW(client->GetDriveInfo(), ENotSupported);
    EXPECT_THROW(client->SaveTokens(), ENotSupported);
    EXPECT_THROW(client->Download(item, "x"), ENotSupported);
    EXPECT_THROW(client->Download(item, "x", "x.part"), ENotSupported);
    EXPECT_THROW(client->ReadRange(item, 0, 1, [](std::string_view) {}, {}), ENotSupported);
  }
  ExpectError([&] { drive.TestTokens(); }, "The Google Drive storage is not supported by this updater");
}

}  // namespace
}  // namespace zura::storage
