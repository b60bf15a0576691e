// The Dropbox client over real HTTP against the storage stand-in on 127.0.0.1: in-process natively,
// the stand-in program under Wine (skipped when no stand-in program was started for the session).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "storage/adv_dropbox.h"
#include "storage/content_hash.h"
#include "tests/support/standin_session.h"
#include "tests/support/test_support.h"

namespace zura::storage {
namespace {

using test::TempFolder;

// SetUp gives the client the same token, key and secret, so the two must change together.
constexpr const char* kBasicSettings =
    R"({"access_token": "good-token", "refresh_token": "refresh-1", "app_key": "key", "app_secret": "secret"})";

// The client starts without a refresh token, so a refused access token stays refused until a test
// supplies one.
class DropboxOverHttp : public testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    standin = test::StartStandin(kBasicSettings, &whyNot);
    // Skipping in SetUp also keeps the test body from running, so the bodies use standin without a
    // null check.
    if (!standin) GTEST_SKIP() << whyNot;
    client.Endpoints = {standin->Url(), standin->Url(), standin->Url()};
    client.App = {"key", "secret"};
    client.Tokens.AccessToken = "good-token";
    client.Retry.FirstBackoff = std::chrono::milliseconds(1);
    // Records the wait instead of taking it, so retries cost no time and a test can check their
    // length.
    client.Sleep = [this](std::chrono::milliseconds duration) { waits.push_back(duration); };
    client.OnDownloadProgress = [this](TCloudStorage&, const std::string&, std::int64_t position, std::int64_t total) {
      positions.push_back(position);
      totals.push_back(total);
    };
  }

  std::string Target() const { return test::ToCorePath(folder.Path() / "package.zip"); }
  bool FolderEmpty() const { return test::fs::is_empty(folder.Path()); }
  // Lists afresh and returns a reference into the client's drive, which the next listing may
  // replace, so the tests keep a copy. A missing name throws, which fails the test.
  const TCloudItem& Listed(const std::string& name) {
    client.GetDriveInfo();
    for (size_t i = 0; i < client.Drive().Count(); ++i) {
      if (client.Drive()[i].FileName == name) return client.Drive()[i];
    }
    throw std::runtime_error("not listed: " + name);
  }

  std::unique_ptr<test::StandinSession> standin;
  TAdvDropBox client;
  TempFolder folder;
  std::vector<std::chrono::milliseconds> waits;
  // Filled in step with totals, one entry for each progress report, until a test clears them.
  std::vector<std::int64_t> positions;
  std::vector<std::int64_t> totals;
};

// Repeatable content that varies from byte to byte: index 1 gives 7919 >> 3 = 989, cut to a char
// as 0xDD. The sequence repeats every 2048 bytes.
std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  return bytes;
}

TEST_F(DropboxOverHttp, TestsTokensAcceptedRejectedAndUnreachable) {
  EXPECT_TRUE(client.TestTokens());
  EXPECT_EQ(standin->RequestCount("/2/users/get_current_account"), 1);
  ASSERT_FALSE(totals.empty());
  EXPECT_EQ(totals.back(), 0);

  client.Tokens.AccessToken = "not-a-token";
  EXPECT_FALSE(client.TestTokens());
  client.Tokens.AccessToken.clear();
  EXPECT_FALSE(client.TestTokens());
  EXPECT_EQ(standin->RequestCount("/2/users/get_current_account"), 2);  // the empty token asked nothing

  client.Tokens.AccessToken = "good-token";
  // A port expected to have no listener: failing to connect throws, unlike a refused token, which
  // returns false.
  client.Endpoints.Api = "http://127.0.0.1:1";
  try {
    client.TestTokens();
    ADD_FAILURE() << "no error";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Cannot open URL http://127.0.0.1:1/2/users/get_current_account");
  }
}

TEST_F(DropboxOverHttp, RefreshesOnlyWithARefreshTokenAndRenewsAnExpiredTokenOnce) {
  EXPECT_FALSE(client.RefreshAccess());
  EXPECT_EQ(standin->RequestCount("/oauth2/token"), 0);

  // refresh-1 counts as issued with the secret: asked for with the key alone, then with the secret.
  client.Tokens.RefreshToken = "refresh-1";
  // From here good-token is refused, so the check below asks for the account, renews the token and
  // asks again: two account requests in all.
  standin->ExpireAccessTokens();
  EXPECT_TRUE(client.TestTokens());
  EXPECT_EQ(standin->RequestCount("/oauth2/token"), 2);
  EXPECT_EQ(standin->RequestCount("/2/users/get_current_account"), 2);
  EXPECT_EQ(client.Tokens.AccessToken, standin->IssuedAccessToken());

  client.Tokens.RefreshToken = "revoked";
  EXPECT_FALSE(client.RefreshAccess());
}

TEST_F(DropboxOverHttp, ListsTheRootInTheServicesOrderAcrossPages) {
  // This order is neither sorted nor the one the files are put in, so the names match only if the
  // client keeps the service's order. The deleted gone.zip must be left out, and with pages of two
  // the four remaining items cannot fit on one page.
  standin->Apply(R"({"page_size": 2, "order": ["z last by name.zip", "gone.zip", "Folder", "a.zip"],
                     "deleted": ["gone.zip"]})");
  standin->PutFile("a.zip", "aaaa");
  standin->PutFile("z last by name.zip", "zz");
  standin->PutFile("Folder/inner.txt", "x");
  standin->PutFile("m.txt", "");
  client.GetDriveInfo();
  const TCloudItems& drive = client.Drive();
  std::vector<std::string> names;
  for (size_t i = 0; i < drive.Count(); ++i) names.push_back(drive[i].FileName);
  EXPECT_EQ(names, (std::vector<std::string>{"z last by name.zip", "Folder", "a.zip", "m.txt"}));
  EXPECT_EQ(drive[0].Size, 2);
  EXPECT_EQ(drive[1].ItemType, ciFolder);
  EXPECT_EQ(drive[2].ItemType, ciFile);
  EXPECT_GE(standin->RequestCount("/2/files/list_folder/continue"), 1);

  standin->Apply(R"({"faults": {"empty_root": true}})");
  client.GetDriveInfo();
  EXPECT_TRUE(client.Drive().Empty());
}

TEST_F(DropboxOverHttp, DownloadsANonAsciiNameWithProgressUpToTheSize) {
  // Holds a two-byte and a four-byte UTF-8 character; the second takes a surrogate pair when JSON
  // escapes it.
  const std::string name = "ZuRa program \xC3\xBC\xF0\x9F\x98\x80 1.25.zip";
  // 3145745 bytes: 48 blocks of 65536 and 17 bytes over, so a short last block is covered too.
  const std::string content = Bytes(3 * 1024 * 1024 + 17);
  standin->Apply(R"({"block_size": 65536})");
  standin->PutFile(name, content);
  const TCloudItem item = Listed(name);
  EXPECT_EQ(item.ContentHash, ContentHashOf(content));
  // Drops what the listing reported, so the checks below see the download alone.
  positions.clear();
  totals.clear();
  EXPECT_TRUE(client.Download(item, Target()));
  EXPECT_EQ(test::ReadFile(folder.Path() / "package.zip"), content);
  ASSERT_GT(positions.size(), 2u);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(positions.back(), static_cast<std::int64_t>(content.size()));
  for (const std::int64_t total : totals) EXPECT_EQ(total, static_cast<std::int64_t>(content.size()));
}

TEST_F(DropboxOverHttp, AFaultyDownloadRaisesAndLeavesNoFile) {
  const std::string content = Bytes(300000);
  standin->Apply(R"({"block_size": 16384})");
  standin->PutFile("p.zip", content);
  const TCloudItem item = Listed("p.zip");
  const char* faults[] = {
      R"({"faults": {"download_error": true}})",
      // Cut on every attempt before the whole file could be gathered.
      R"({"faults": {"cut_after": 50000, "endpoint": "/2/files/download"}})",
  };
  for (const char* fault : faults) {
    standin->Apply(fault);
    EXPECT_THROW(client.Download(item, Target()), EDownloadError) << fault;
    EXPECT_TRUE(FolderEmpty()) << fault;
    // Settings stay in force until changed, so each fault is undone before the next one and before
    // the listing below.
    standin->Apply(R"({"faults": {"download_error": false, "cut_after": -1, "endpoint": ""}})");
  }
  // A listing whose hash matches no file.
  standin->Apply(R"({"faults": {"wrong_content_hash": true}})");
  const TCloudItem misdescribed = Listed("p.zip");
  // Cleared before the download, so only the hash in the copied item is wrong: the bytes arrive
  // whole and are still refused.
  standin->Apply(R"({"faults": {"wrong_content_hash": false}})");
  EXPECT_THROW(client.Download(misdescribed, Target()), EDownloadError);
  EXPECT_TRUE(FolderEmpty());
}

TEST_F(DropboxOverHttp, ResumesACutDownloadAndWaitsOutA429) {
  const std::string content = Bytes(120000);
  standin->Apply(R"({"block_size": 16384})");
  standin->PutFile("p.zip", content);
  const TCloudItem item = Listed("p.zip");
  standin->Apply(R"({"faults": {"cut_after": 50000, "endpoint": "/2/files/download"}})");
  EXPECT_TRUE(client.Download(item, Target()));
  EXPECT_EQ(test::ReadFile(folder.Path() / "package.zip"), content);
  // 50000, 50000 and the last 20000 bytes: each attempt resumes where the one before was cut.
  EXPECT_EQ(standin->RequestCount("/2/files/download"), 3);

  standin->Apply(R"({"faults": {"cut_after": -1, "rate_limited": 1, "retry_after": 2, "endpoint": ""}})");
  waits.clear();
  EXPECT_TRUE(client.TestTokens());
  // One wait, of the two seconds the reply asked for rather than the 1 ms first backoff.
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{std::chrono::seconds(2)});
}

}  // namespace
}  // namespace zura::storage
