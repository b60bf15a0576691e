#include "platform/http_url.h"

#include <gtest/gtest.h>

#include "platform/http.h"

namespace zura::platform::http {
namespace {

struct UrlCase {
  const char* text;
  const char* canonical;  // nullptr: refused
};

TEST(HttpUrl, AcceptsHttpsAnywhereAndPlainHttpOnLoopbackOnly) {
  const UrlCase cases[] = {
      {"https://api.dropboxapi.com/2/files/list_folder", "https://api.dropboxapi.com:443/2/files/list_folder"},
      {"HTTPS://Content.DropboxAPI.com", "https://content.dropboxapi.com:443/"},
      {"https://example.com:8443?x=1#frag", "https://example.com:8443/?x=1"},
      {"http://127.0.0.1:8080/oauth2/token", "http://127.0.0.1:8080/oauth2/token"},
      {"http://127.255.0.9/", "http://127.255.0.9:80/"},
      {"http://localhost:1/a?b=c", "http://localhost:1/a?b=c"},
      {"http://LOCALHOST/", "http://localhost:80/"},
      {"http://[::1]:9/x", "http://[::1]:9/x"},
      // Off loopback, or loopback only to some resolvers: refused before any connection.
      {"http://example.com/", nullptr},
      {"http://192.0.2.1:8080/", nullptr},
      {"http://128.0.0.1/", nullptr},
      {"http://127.0.0.1.example.com/", nullptr},
      {"http://127.1/", nullptr},
      {"http://2130706433/", nullptr},
      {"http://0x7f.0.0.1/", nullptr},
      {"http://127.000.0.1/", nullptr},
      {"http://127.0.0.256/", nullptr},
      {"http://[::ffff:127.0.0.1]/", nullptr},
      {"http://[0:0:0:0:0:0:0:1]/", nullptr},
      {"http://localhost.evil.example/", nullptr},
      // Not addresses this client sends.
      {"ftp://127.0.0.1/", nullptr},
      {"file:///etc/passwd", nullptr},
      {"//127.0.0.1/", nullptr},
      {"https://user:secret@example.com/", nullptr},
      {"http://evil.example@127.0.0.1/", nullptr},
      {"https://example.com/a b", nullptr},
      {"https://example.com/\xC3\xA9", nullptr},
      {"https://example.com:0/", nullptr},
      {"https://example.com:65536/", nullptr},
      {"https://example.com:/", nullptr},
      {"https://example.com:80x/", nullptr},
      {"https:///path", nullptr},
      {"https://[::1/", nullptr},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string whyNot;
    const std::optional<Url> url = ParseUrl(c.text, &whyNot);
    if (c.canonical) {
      ASSERT_TRUE(url.has_value()) << whyNot;
      EXPECT_EQ(url->Text(), c.canonical);
    } else {
      EXPECT_FALSE(url.has_value());
      EXPECT_FALSE(whyNot.empty());
    }
  }
}

TEST(HttpUrl, FindHeaderIgnoresAsciiCase) {
  const Headers headers = {{"Content-Type", "a"}, {"Dropbox-API-Result", "{}"}, {"content-type", "b"}};
  ASSERT_NE(FindHeader(headers, "content-TYPE"), nullptr);
  EXPECT_EQ(*FindHeader(headers, "content-TYPE"), "a");
  EXPECT_EQ(*FindHeader(headers, "dropbox-api-result"), "{}");
  EXPECT_EQ(FindHeader(headers, "Content-Length"), nullptr);
}

}  // namespace
}  // namespace zura::platform::http
