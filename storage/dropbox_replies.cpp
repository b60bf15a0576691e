/*
 * Turns the service's JSON answers into plain values and builds the texts sent to it. Each reader
 * goes through Parse, which yields a discarded value for a body it cannot use; that value is not
 * an object, so the readers end in an empty string or nothing instead of an exception. Listings
 * pass entry by entry through EntryItem, whose Rev and Path later decide in ContentPath what a
 * download names. The functions share no state and can be called in any order.
 */
#include "storage/dropbox_replies.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace zura::storage::dropbox {

namespace {

using nlohmann::json;

// Nesting deeper than any answer of the service has is refused before it can exhaust the stack.
constexpr int kMaxDepth = 64;

// Returns a discarded value both for malformed JSON and for nesting beyond kMaxDepth. The callback
// can only drop values from the result, not report why, so tooDeep carries the verdict out. Once
// it is set, every later event is refused too.
json Parse(std::string_view body) {
  bool tooDeep = false;
  const json::parser_callback_t limit = [&](int level, json::parse_event_t event, json&) {
    if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) {
      if (level > kMaxDepth) tooDeep = true;
    }
    return !tooDeep;
  };
  json value = json::parse(body.begin(), body.end(), limit, /*allow_exceptions=*/false);
  if (tooDeep) return json(json::value_t::discarded);
  return value;
}

// A missing key, a value of another type and a non-object all give the empty string, so callers
// cannot tell these from a string that is really empty.
std::string StringAt(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<std::int64_t> SizeAt(const json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find("size");
  if (found == object.end()) return std::nullopt;
  // Tested first because is_number_integer is also true for unsigned values. The parser stores
  // non-negative integers as unsigned, and one above the int64 maximum would turn negative in the
  // cast. Fractions and quoted numbers give nothing.
  if (found->is_number_unsigned()) {
    const auto size = found->get<std::uint64_t>();
    if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(size);
  }
  if (found->is_number_integer()) {
    const auto size = found->get<std::int64_t>();
    return size >= 0 ? std::optional<std::int64_t>(size) : std::nullopt;
  }
  return std::nullopt;
}

// The caller must make sure that at + count lies within text, as nothing is checked here. On
// failure value holds the digits read so far: "1x" leaves 1.
bool Digits(std::string_view text, size_t at, size_t count, int& value) {
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

std::optional<TCloudItem> EntryItem(const json& entry) {
  const std::string tag = StringAt(entry, ".tag");
  if (tag == "deleted") return std::nullopt;
  std::string name = StringAt(entry, "name");
  // A name is bare by definition; should the service ever send a path, keep its last part.
  const size_t slash = name.rfind('/');
  // "docs/a.txt" becomes "a.txt", while "docs/" becomes empty and the entry is dropped below.
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name.empty()) return std::nullopt;
  TCloudItem item;
  // Any tag but "folder", even a missing one, counts as a file.
  item.ItemType = tag == "folder" ? ciFolder : ciFile;
  item.Size = SizeAt(entry).value_or(0);
  item.CreationDate = ParseServiceTime(StringAt(entry, "client_modified"));
  item.ModifiedDate = ParseServiceTime(StringAt(entry, "server_modified"));
  item.ContentHash = StringAt(entry, "content_hash");
  // A malformed revision leaves Rev empty, so ContentPath falls back to the path.
  if (std::string rev = StringAt(entry, "rev"); IsRevision(rev)) item.Rev = std::move(rev);
  // Must precede the move of name into FileName.
  item.Path = "/" + name;
  item.FileName = std::move(name);
  return item;
}

}  // namespace

std::string ErrorTag(std::string_view body) {
  const json reply = Parse(body);
  if (!reply.is_object()) return {};
  const auto error = reply.find("error");
  if (error == reply.end()) return {};
  if (error->is_string()) return error->get<std::string>();
  return StringAt(*error, ".tag");
}

// For {"error": {".tag": "path", "path": {".tag": "not_found"}}} the walk adds "path", steps into
// the key "path", adds "not_found" and stops, as no key has that name. An OAuth error, whose
// "error" is a string, gives an empty result.
std::string ErrorTagPath(std::string_view body) {
  const json reply = Parse(body);
  if (!reply.is_object()) return {};
  const auto error = reply.find("error");
  if (error == reply.end()) return {};
  std::string path;
  // Each level names its kind in ".tag" and may detail it under a key of that name.
  for (const json* level = &*error; level->is_object();) {
    const std::string tag = StringAt(*level, ".tag");
    if (tag.empty()) break;
    if (!path.empty()) path += '/';
    path += tag;
    const auto detail = level->find(tag);
    if (detail == level->end()) break;
    // Points into reply, which must outlive the loop. Each step goes one level down, so the walk
    // ends.
    level = &*detail;
  }
  return path;
}

bool IsRevision(std::string_view text) {
  return text.size() >= 9 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string AccountId(std::string_view body) { return StringAt(Parse(body), "account_id"); }

std::string AccessTokenOf(std::string_view body) { return StringAt(Parse(body), "access_token"); }
std::string RefreshTokenOf(std::string_view body) { return StringAt(Parse(body), "refresh_token"); }

// Only a missing "entries" array rejects the page; a missing cursor becomes empty and a missing
// has_more false. Entries that EntryItem turns away are skipped, so a page may hold no items while
// hasMore is true.
std::optional<ListingPage> ParseListingPage(std::string_view body) {
  const json reply = Parse(body);
  if (!reply.is_object()) return std::nullopt;
  const auto entries = reply.find("entries");
  if (entries == reply.end() || !entries->is_array()) return std::nullopt;
  ListingPage page;
  for (const json& entry : *entries) {
    if (std::optional<TCloudItem> item = EntryItem(entry)) page.entries.push_back(std::move(*item));
  }
  page.cursor = StringAt(reply, "cursor");
  const auto hasMore = reply.find("has_more");
  page.hasMore = hasMore != reply.end() && hasMore->is_boolean() && hasMore->get<bool>();
  return page;
}

std::optional<std::int64_t> ResultSize(std::string_view apiResult) { return SizeAt(Parse(apiResult)); }

std::optional<TDateTime> ParseServiceTime(std::string_view text) {
  // 2024-05-01T12:34:56Z
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text[19] != 'Z') {
    return std::nullopt;
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, 0, 4, year) || !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day) ||
      !Digits(text, 11, 2, hour) || !Digits(text, 14, 2, minute) || !Digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // date.ok() refuses days such as 2023-02-29. Second 60 is let through for leap seconds and rolls
  // over: 23:59:60 becomes 00:00:00 of the next day.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second);
}

std::string ListFolderBody() { return json{{"path", ""}, {"recursive", false}, {"limit", 2000}}.dump(); }

// The cursor must be valid UTF-8, or dump throws. One from ParseListingPage is, since the parser
// refuses malformed UTF-8.
std::string ListFolderContinueBody(const std::string& cursor) { return json{{"cursor", cursor}}.dump(); }

// The revision wins over the path; ReadRange relies on this when it reads "path/not_found" as a
// replaced item.
std::string ContentPath(const TCloudItem& item) {
  if (!item.Rev.empty()) return "rev:" + item.Rev;
  return item.Path.empty() ? "/" + item.FileName : item.Path;
}

std::string DownloadArgument(const std::string& path) {
  // ensure_ascii escapes everything from 0x7F up, with surrogate pairs; malformed UTF-8 becomes U+FFFD.
  return json{{"path", path}}.dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace);
}

std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto encode = [](const std::string& text) {
    std::string out;
    for (const char c : text) {
      // Where char is signed, a byte above 0x7F would be negative and index outside kHex. As
      // unsigned, 0xC3 gives "%C3"; a space gives "%20", not "+".
      const auto byte = static_cast<unsigned char>(c);
      if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' ||
          byte == '.' || byte == '_' || byte == '~') {
        out += c;
      } else {
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
      }
    }
    return out;
  };
  std::string body;
  for (const auto& [name, value] : fields) {
    // Even a pair of empty strings adds "=", so body is empty only before the first pair.
    if (!body.empty()) body += '&';
    body += encode(name) + "=" + encode(value);
  }
  return body;
}

}  // namespace zura::storage::dropbox
