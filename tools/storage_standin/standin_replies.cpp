#include "tools/storage_standin/standin_replies.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace zura::standin {

namespace {

// Drops the first component: "/2/files/download" gives "files/download". Without a second slash,
// npos + 1 wraps to 0 and the whole path stays.
std::string ApiName(const std::string& path) { return path.substr(path.find('/', 1) + 1); }

}  // namespace

void SetJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void SetBadRequest(httplib::Response& res, const std::string& path, const std::string& why) {
  res.status = 400;
  res.set_content("Error in call to API function \"" + ApiName(path) + "\": " + why, "text/plain; charset=utf-8");
}

void SetEndpointError(httplib::Response& res, const json& error) {
  std::string summary;
  // Each tag names the member that holds the next level. For PathNotFound's error the walk
  // collects "path/", then "not_found/", and stops because no object lies under "not_found".
  for (const json* level = &error; level && level->contains(".tag");) {
    const std::string tag = (*level)[".tag"];
    summary += tag + "/";
    level = level->contains(tag) && (*level)[tag].is_object() ? &(*level)[tag] : nullptr;
  }
  SetJson(res, 409, {{"error_summary", summary + ".."}, {"error", error}});
}

json PathNotFound() { return {{".tag", "path"}, {"path", {{".tag", "not_found"}}}}; }

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

std::string Hex64(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::uint64_t Fnv1a(std::string_view text) {
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

std::string UtcText(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor rounds down for times before 1970 too, so the time of day below never turns negative.
  const auto secondsSinceEpoch = floor<seconds>(time);
  const auto day = floor<days>(secondsSinceEpoch);
  const year_month_day date{day};
  const hh_mm_ss clock{secondsSinceEpoch - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::optional<fs::path> RelativePath(std::string_view text) {
  fs::path relative;
  std::size_t start = 0;
  // The <= lets an empty text and a trailing slash yield an empty part, so both are refused, like
  // "a//b".
  while (start <= text.size()) {
    const std::size_t slash = std::min(text.find('/', start), text.size());
    const std::string_view part = text.substr(start, slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string_view::npos ||
        part.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    // char8_t marks the bytes as UTF-8; a plain char string would be read in the system's code
    // page on Windows.
    relative /= fs::path(std::u8string(part.begin(), part.end()));
    start = slash + 1;
  }
  return relative;
}

std::optional<fs::path> ServicePath(const std::string& path) {
  if (!path.starts_with('/')) return std::nullopt;
  return RelativePath(std::string_view(path).substr(1));
}

std::string Utf8Name(const fs::path& path) {
  const std::u8string name = path.filename().u8string();
  return std::string(name.begin(), name.end());
}

std::string GenericUtf8(const fs::path& relative) {
  const std::u8string text = relative.generic_u8string();
  return std::string(text.begin(), text.end());
}

std::string DisplayPath(const fs::path& relative) { return "/" + GenericUtf8(relative); }

std::string RandomText(std::size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // The bounds are inclusive and sizeof counts the terminating zero: 65 - 2 = 63 is the index of
  // the last of 64 characters.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string text(length, 'x');
  for (char& c : text) c = kAlphabet[pick(generator)];
  return text;
}

std::optional<std::string> BearerToken(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  if (!header.starts_with("Bearer ")) return std::nullopt;
  return header.substr(7);
}

}  // namespace zura::standin
