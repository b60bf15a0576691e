// The stand-in's own behaviour where the client's tests do not already pin it: pages and order,
// ranges, revisions and their switches, the byte counters, the PKCE check, token expiry, the
// content hash, and the program's instances.

#include "tools/storage_standin/storage_standin.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/http.h"
#include "tests/support/standin_session.h"

namespace zura::standin {
namespace {

namespace http = platform::http;
using json = nlohmann::json;

struct Reply {
  int status = 0;
  http::Headers headers;
  std::string body;
  json Json() const { return json::parse(body); }
};

Reply Call(const std::string& url, http::Headers headers, const std::string& body, const std::string& method = "POST") {
  http::Request request;
  request.method = method;
  request.url = url;
  request.headers = std::move(headers);
  request.body = body;
  Reply reply;
  const http::Response response =
      http::Send(request, [&](const http::Response&, std::string_view block) { reply.body += block; });
  reply.status = response.status;
  reply.headers = response.headers;
  return reply;
}

Reply Rpc(const StorageStandin& standin, const std::string& path, const std::string& token, const std::string& body) {
  return Call(standin.Url() + path, {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}}, body);
}

Reply Form(const StorageStandin& standin, const std::string& body) {
  return Call(standin.Url() + "/oauth2/token", {{"Content-Type", "application/x-www-form-urlencoded"}}, body);
}

Settings Basic() {
  Settings settings;
  settings.accessToken = "good";
  settings.refreshToken = "refresh-1";
  settings.appKey = "key";
  settings.appSecret = "secret";
  return settings;
}

void Put(const StorageStandin& standin, const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories((standin.Root() / name).parent_path());
  std::ofstream(standin.Root() / name, std::ios::binary) << bytes;
}

TEST(StorageStandin, ListsInTheSetOrderInPagesWithDeletedEntriesAndFolders) {
  Settings settings = Basic();
  settings.pageSize = 2;
  settings.order = {"c.zip", "gone.zip", "b", "a.zip"};
  settings.deleted = {"gone.zip"};
  StorageStandin standin(settings);
  Put(standin, "a.zip", "aaaa");
  Put(standin, "c.zip", "abc");
  Put(standin, "b/inner.txt", "x");
  Put(standin, "d.txt", "");

  std::vector<json> entries;
  json page = Rpc(standin, "/2/files/list_folder", "good", R"({"path": "", "recursive": false, "limit": 2000})").Json();
  const json first = page;
  for (;;) {
    for (const json& entry : page["entries"]) entries.push_back(entry);
    if (!page["has_more"].get<bool>()) break;
    EXPECT_EQ(page["entries"].size(), 2u);
    page = Rpc(standin, "/2/files/list_folder/continue", "good", json{{"cursor", page["cursor"]}}.dump()).Json();
  }
  ASSERT_EQ(entries.size(), 5u);
  const char* const expected[][2] = {
      {"c.zip", "file"}, {"gone.zip", "deleted"}, {"b", "folder"}, {"a.zip", "file"}, {"d.txt", "file"}};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i]["name"], expected[i][0]);
    EXPECT_EQ(entries[i][".tag"], expected[i][1]);
  }
  EXPECT_EQ(entries[0]["size"], 3);
  EXPECT_EQ(entries[0]["path_display"], "/c.zip");
  EXPECT_EQ(entries[0]["content_hash"], "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358");
  EXPECT_EQ(entries[0]["client_modified"].get<std::string>().size(), 20u);

  // A cursor names its place: repeating a call (a retry) repeats its page.
  const json again =
      Rpc(standin, "/2/files/list_folder/continue", "good", json{{"cursor", first["cursor"]}}.dump()).Json();
  EXPECT_EQ(again["entries"][0]["name"], "b");
  EXPECT_EQ(standin.RequestCount("/2/files/list_folder/continue"), 3);

  // The root is "" to the service; "/" and "{}" bodies are malformed calls.
  EXPECT_EQ(Rpc(standin, "/2/files/list_folder", "good", R"({"path": "/"})").status, 400);
  EXPECT_EQ(Rpc(standin, "/2/users/get_current_account", "good", "{}").status, 400);
}

const std::string* Header(const Reply& reply, const char* name) { return http::FindHeader(reply.headers, name); }

Reply Download(const StorageStandin& standin, const std::string& path, const char* range = nullptr) {
  http::Headers headers = {{"Authorization", "Bearer good"}, {"Dropbox-API-Arg", json{{"path", path}}.dump()}};
  if (range) headers.emplace_back("Range", range);
  return Call(standin.Url() + "/2/files/download", headers, "");
}

TEST(StorageStandin, DownloadAnswersRangesAndRefusesAFormContentType) {
  StorageStandin standin(Basic());
  Put(standin, "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80.zip", "0123456789");
  Put(standin, "empty.zip", "");
  const http::Headers base = {{"Authorization", "Bearer good"},
                              {"Dropbox-API-Arg", R"({"path": "/\u00e9t\u00e9 \ud83d\ude00.ZIP"})"}};
  struct RangeCase {
    const char* range;
    int status;
    const char* body;
    const char* contentRange;  // nullptr: none
  };
  for (const RangeCase& c :
       {RangeCase{nullptr, 200, "0123456789", nullptr}, RangeCase{"bytes=2-4", 206, "234", "bytes 2-4/10"},
        RangeCase{"bytes=0-0", 206, "0", "bytes 0-0/10"}, RangeCase{"bytes=7-", 206, "789", "bytes 7-9/10"},
        RangeCase{"bytes=-3", 206, "789", "bytes 7-9/10"}, RangeCase{"bytes=-30", 206, "0123456789", "bytes 0-9/10"},
        RangeCase{"bytes=5-99", 206, "56789", "bytes 5-9/10"}, RangeCase{"bytes=10-", 416, "", "bytes */10"},
        RangeCase{"bytes=-0", 416, "", "bytes */10"},
        // A server that does not do multi-range answers with the whole file.
        RangeCase{"bytes=0-1,4-5", 200, "0123456789", nullptr}}) {
    SCOPED_TRACE(c.range ? c.range : "whole");
    http::Headers headers = base;
    if (c.range) headers.emplace_back("Range", c.range);
    const Reply reply = Call(standin.Url() + "/2/files/download", headers, "");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(Header(reply, "Content-Range") ? *Header(reply, "Content-Range") : "<none>",
              c.contentRange ? c.contentRange : "<none>");
    if (c.status == 206) {
      ASSERT_NE(Header(reply, "Content-Length"), nullptr);
      EXPECT_EQ(*Header(reply, "Content-Length"), std::to_string(reply.body.size()));
    }
    if (c.status != 416) {
      ASSERT_NE(Header(reply, "Dropbox-API-Result"), nullptr);
      const json result = json::parse(*Header(reply, "Dropbox-API-Result"));
      EXPECT_EQ(result["size"], 10);
      EXPECT_EQ(result["name"], "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80.zip");
    }
  }
  const Reply empty = Download(standin, "/empty.zip", "bytes=0-");
  EXPECT_EQ(empty.status, 416);
  EXPECT_EQ(*Header(empty, "Content-Range"), "bytes */0");

  http::Headers form = base;
  form.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  EXPECT_EQ(Call(standin.Url() + "/2/files/download", form, "").status, 400);
  http::Headers raw = {{"Authorization", "Bearer good"}, {"Dropbox-API-Arg", "{\"path\": \"/\xC3\xA9.zip\"}"}};
  EXPECT_EQ(Call(standin.Url() + "/2/files/download", raw, "").status, 400);
}

std::map<std::string, json> ListedFiles(const StorageStandin& standin) {
  std::map<std::string, json> files;
  const json listing = Rpc(standin, "/2/files/list_folder", "good", R"({"path": ""})").Json();
  for (const json& entry : listing["entries"]) files[entry["name"]] = entry;
  return files;
}

TEST(StorageStandin, RevisionsFollowTheContentAndRevPathsServeOnlyTheCurrentOne) {
  StorageStandin standin(Basic());
  Put(standin, "a.zip", "0123456789");
  Put(standin, "b.zip", "0123456789");
  const std::string first = ListedFiles(standin)["a.zip"]["rev"];
  EXPECT_GE(first.size(), 9u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(ListedFiles(standin)["b.zip"]["rev"], first);  // another file with the same bytes

  Put(standin, "a.zip", "0123456789");  // written again, the same bytes
  EXPECT_EQ(ListedFiles(standin)["a.zip"]["rev"], first);
  Put(standin, "a.zip", "abcdefghij");  // replaced at the same size
  const std::string second = ListedFiles(standin)["a.zip"]["rev"];
  EXPECT_NE(second, first);

  const Reply current = Download(standin, "rev:" + second);
  EXPECT_EQ(current.status, 200);
  EXPECT_EQ(current.body, "abcdefghij");
  EXPECT_EQ(json::parse(*Header(current, "Dropbox-API-Result"))["rev"], second);
  EXPECT_EQ(Download(standin, "rev:" + second, "bytes=3-4").body, "de");
  for (const std::string& gone : {first, std::string("0123456789abcdef"), std::string("xyz")}) {
    const Reply reply = Download(standin, "rev:" + gone);
    EXPECT_EQ(reply.status, 409) << gone;
    EXPECT_EQ(reply.Json()["error_summary"], "path/not_found/..");
    EXPECT_EQ(reply.Json()["error"], json({{".tag", "path"}, {"path", {{".tag", "not_found"}}}}));
  }
}

TEST(StorageStandin, IgnoringRangesAnswersTheWholeFile) {
  StorageStandin standin(Basic());
  Put(standin, "a.zip", "0123456789");
  Faults faults;
  faults.ignoreRange = true;
  standin.SetFaults(faults);
  const Reply reply = Download(standin, "/a.zip", "bytes=2-4");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "0123456789");
  EXPECT_EQ(Header(reply, "Content-Range"), nullptr);
}

TEST(StorageStandin, AFilesContentChangesRightAfterItsNthDownload) {
  StorageStandin standin(Basic());
  Put(standin, "a.zip", "0123456789");
  Put(standin, "other.zip", "xyz");
  const std::string rev = ListedFiles(standin)["a.zip"]["rev"];
  standin.ApplyJson(R"({"faults": {"change_revision_after": 2}})");
  EXPECT_EQ(Download(standin, "/other.zip").body, "xyz");  // another file's downloads do not count
  EXPECT_EQ(Download(standin, "rev:" + rev, "bytes=0-3").body, "0123");
  EXPECT_EQ(Download(standin, "rev:" + rev).body, "0123456789");  // the second still gets what it asked for
  EXPECT_EQ(Download(standin, "rev:" + rev).status, 409);
  const json changed = ListedFiles(standin)["a.zip"];
  EXPECT_NE(changed["rev"], rev);
  EXPECT_EQ(changed["size"], 11);
  EXPECT_EQ(ListedFiles(standin)["other.zip"]["size"], 3);
  // Once: later downloads leave it as it now is.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Download(standin, "/a.zip").body.size(), 11u);
}

TEST(StorageStandin, CountsTheBodyBytesSentPerEndpointUntilReset) {
  StorageStandin standin(Basic());
  Put(standin, "a.zip", "0123456789");
  const Reply listing = Rpc(standin, "/2/files/list_folder", "good", R"({"path": ""})");
  EXPECT_EQ(Download(standin, "/a.zip").body.size(), 10u);
  EXPECT_EQ(Download(standin, "/a.zip", "bytes=2-4").body.size(), 3u);
  EXPECT_EQ(Download(standin, "/a.zip", "bytes=20-").status, 416);
  EXPECT_EQ(standin.BytesSent("/2/files/download"), 13);
  EXPECT_EQ(standin.BytesSent("/2/files/list_folder"), static_cast<std::int64_t>(listing.body.size()));
  EXPECT_EQ(standin.BytesSent(""), 13 + static_cast<std::int64_t>(listing.body.size()));
  EXPECT_EQ(standin.RequestCount("/2/files/download"), 3);

  // A cut reply counts what went out.
  Faults faults;
  faults.cutAfter = 4;
  standin.SetFaults(faults);
  EXPECT_THROW(Download(standin, "/a.zip"), http::HttpError);
  EXPECT_EQ(standin.BytesSent("/2/files/download"), 17);

  standin.ResetCounters();
  EXPECT_EQ(standin.BytesSent(""), 0);
  EXPECT_EQ(standin.RequestCount("/2/files/download"), 0);
}

TEST(StorageStandin, ExchangesACodeOnlyForItsPkceVerifierAndOnlyOnce) {
  StorageStandin standin(Basic());
  // RFC 7636, appendix B.
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  const std::string redirect = "http://127.0.0.1:5/cb";
  const auto authorize = [&] {
    const Reply reply = Call(standin.Url() +
                                 "/oauth2/authorize?client_id=key&response_type=code&state=xyz"
                                 "&code_challenge_method=S256&code_challenge=" +
                                 challenge + "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcb",
                             {}, "", "GET");
    EXPECT_EQ(reply.status, 302);
    const std::string location = *http::FindHeader(reply.headers, "Location");
    EXPECT_EQ(location.rfind(redirect + "?code=", 0), 0u) << location;
    EXPECT_NE(location.find("&state=xyz"), std::string::npos);
    const std::size_t start = location.find("code=") + 5;
    return location.substr(start, location.find('&', start) - start);
  };
  const auto exchange = [&](const std::string& code, const std::string& codeVerifier) {
    return Form(standin,
                "grant_type=authorization_code&client_id=key&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcb"
                "&code=" +
                    code + "&code_verifier=" + codeVerifier);
  };

  const Reply wrong = exchange(authorize(), "x" + verifier.substr(1));
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.Json()["error"], "invalid_grant");

  const std::string code = authorize();
  const Reply right = exchange(code, verifier);
  ASSERT_EQ(right.status, 200) << right.body;
  const std::string access = right.Json()["access_token"];
  EXPECT_GT(access.size(), 1000u);
  EXPECT_FALSE(right.Json()["refresh_token"].get<std::string>().empty());
  EXPECT_EQ(Rpc(standin, "/2/users/get_current_account", access, "null").status, 200);
  EXPECT_EQ(exchange(code, verifier).status, 400);

  // The redirect must go back to this machine.
  EXPECT_EQ(Call(standin.Url() +
                     "/oauth2/authorize?client_id=key&response_type=code&code_challenge_method=S256"
                     "&code_challenge=" +
                     challenge + "&redirect_uri=http%3A%2F%2Fevil.example%2F",
                 {}, "", "GET")
                .status,
            400);
}

TEST(StorageStandin, ExpiredTokensAnswerExpiredUntilRefreshed) {
  StorageStandin standin(Basic());
  EXPECT_EQ(Rpc(standin, "/2/users/get_current_account", "good", "null").status, 200);
  standin.ExpireAccessTokens();
  const Reply expired = Rpc(standin, "/2/users/get_current_account", "good", "null");
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.Json()["error"][".tag"], "expired_access_token");

  EXPECT_EQ(Form(standin, "grant_type=refresh_token&refresh_token=other&client_id=key&client_secret=secret").status,
            400);
  EXPECT_EQ(Form(standin, "grant_type=refresh_token&refresh_token=refresh-1&client_id=key&client_secret=bad").status,
            400);
  const Reply refreshed =
      Form(standin, "grant_type=refresh_token&refresh_token=refresh-1&client_id=key&client_secret=secret");
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  EXPECT_EQ(refreshed.Json()["token_type"], "bearer");
  EXPECT_EQ(refreshed.Json()["expires_in"], 14400);
  EXPECT_FALSE(refreshed.Json().contains("refresh_token"));
  EXPECT_EQ(refreshed.Json()["access_token"], standin.IssuedAccessToken());
  EXPECT_EQ(Rpc(standin, "/2/users/get_current_account", standin.IssuedAccessToken(), "null").status, 200);
  EXPECT_EQ(Rpc(standin, "/2/users/get_current_account", "good", "null").status, 401);

  Faults faults;
  faults.rateLimited = 1;
  faults.retryAfter = 7;
  standin.SetFaults(faults);
  const Reply limited = Rpc(standin, "/2/users/get_current_account", standin.IssuedAccessToken(), "null");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(*http::FindHeader(limited.headers, "Retry-After"), "7");
  EXPECT_EQ(Rpc(standin, "/2/users/get_current_account", standin.IssuedAccessToken(), "null").status, 200);
}

TEST(StorageStandin, ContentHashFollowsTheServiceVectors) {
  EXPECT_EQ(ContentHash("abc"), "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358");
  EXPECT_EQ(ContentHash(std::string(4 * 1024 * 1024, '\0')),
            "c7e946d101855255d919ef0c70718633adf77d3dfb3adeeecf5d0cb4e951be58");
  EXPECT_EQ(ContentHash(std::string(4 * 1024 * 1024 + 1, '\0')),
            "14a4d47f23a30177885d9820122f17d2d3a55fe63f7f5c27b95f689e0b2accd6");
  EXPECT_EQ(ContentHash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(StorageStandin, TheProgramsInstancesAreSeparateAndControlledOverHttp) {
  StorageStandin program(Settings{});
  program.AllowInstances();
  auto one = test::StartRemoteStandin(program.Url(), R"({"access_token": "t1", "faults": {"empty_root": true}})");
  auto two = test::StartRemoteStandin(program.Url(), R"({"access_token": "t2"})");
  EXPECT_NE(one->Url(), two->Url());
  two->PutFile("sub/\xC3\xA9.zip", "data");

  const auto list = [](const std::string& url, const std::string& token) {
    return Call(url + "/2/files/list_folder",
                {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}}, R"({"path": ""})");
  };
  EXPECT_EQ(list(one->Url(), "t1").Json()["entries"].size(), 0u);
  EXPECT_EQ(list(one->Url(), "t2").status, 401);
  const json entries = list(two->Url(), "t2").Json()["entries"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["name"], "sub");
  EXPECT_EQ(two->RequestCount("/2/files/list_folder"), 1);
  EXPECT_EQ(one->RequestCount("/2/files/list_folder"), 2);
  EXPECT_GT(two->BytesSent("/2/files/list_folder"), 0);
  EXPECT_EQ(two->BytesSent(""), two->BytesSent("/2/files/list_folder"));
  two->ResetCounters();
  EXPECT_EQ(two->RequestCount("/2/files/list_folder"), 0);
  EXPECT_EQ(two->BytesSent(""), 0);

  const std::string url = one->Url();
  one.reset();
  http::Request gone;
  gone.url = url + "/_standin/echo";
  EXPECT_THROW(http::Send(gone, [](const http::Response&, std::string_view) {}), http::HttpError);
}

}  // namespace
}  // namespace zura::standin
