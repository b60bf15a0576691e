#include "tests/support/scripted_browser.h"

#include <string_view>

#include "platform/loopback_listener.h"

namespace zura::test {

namespace http = platform::http;

int FreePort() { return platform::LoopbackListener(0).Port(); }

http::Response Get(const std::string& url, std::string* body) {
  http::Request request;
  request.method = "GET";
  request.url = url;
  return http::Send(request, [&](const http::Response&, std::string_view block) {
    if (body != nullptr) body->append(block);
  });
}

BrowserVisit Browse(const std::string& url) {
  BrowserVisit visit;
  const http::Response authorize = Get(url);
  visit.authorizeStatus = authorize.status;
  if (const std::string* location = http::FindHeader(authorize.headers, "Location")) visit.location = *location;
  if (!visit.location.empty()) visit.redirectStatus = Get(visit.location, &visit.page).status;
  return visit;
}

}  // namespace zura::test
