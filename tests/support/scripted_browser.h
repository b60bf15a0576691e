#pragma once
// A browser as the sign-in tests script it: it follows the sign-in address, whose page redirects
// at once (the user is signed in and grants access), and on to wherever that points.

#include <string>

#include "platform/http.h"

namespace zura::test {

// A port that nobody listens on now.
int FreePort();

// A plain GET; the body is appended to *body when given.
platform::http::Response Get(const std::string& url, std::string* body = nullptr);

// What the browser did with one address.
struct BrowserVisit {
  int authorizeStatus = 0;
  std::string location;
  int redirectStatus = 0;
  std::string page;
};

BrowserVisit Browse(const std::string& url);

}  // namespace zura::test
