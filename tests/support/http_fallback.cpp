// Test programs only, while the product's HTTP service is not in the build: the unit tests give the
// client a fake transport, so Send is never reached; FindHeader is needed by the client itself.
// tests/CMakeLists.txt adds this file only when the platform layer has no HTTP source.

#include "platform/http.h"

namespace zura::platform::http {

const std::string* FindHeader(const Headers& headers, std::string_view name) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& [key, value] : headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i) same = lower(key[i]) == lower(name[i]);
    if (same) return &value;
  }
  return nullptr;
}

Response Send(const Request&, const BodySink&) { throw HttpError(HttpError::Kind::CannotStart, "no HTTP layer in this build"); }

}  // namespace zura::platform::http
