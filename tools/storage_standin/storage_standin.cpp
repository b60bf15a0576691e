// The storage stand-in's server: cpp-httplib's thread-pool server, one handler per endpoint.
// Replies follow the service's shapes (JSON errors with ".tag", text errors for malformed calls),
// so the client meets the same cases it meets in production.

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "tools/storage_standin/standin_text.h"
#include "tools/storage_standin/storage_standin.h"

namespace zura::standin {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// These literals do three jobs: Route registers them, Begin counts requests under them, and a
// fault's endpoint is compared with them. So RequestCount and faults.endpoint need the whole path,
// such as "/2/files/list_folder", not the short name ApiName makes.
const char* const kAccountPath = "/2/users/get_current_account";
const char* const kListPath = "/2/files/list_folder";
const char* const kContinuePath = "/2/files/list_folder/continue";
const char* const kDownloadPath = "/2/files/download";
const char* const kTokenPath = "/oauth2/token";
const char* const kAuthorizePath = "/oauth2/authorize";

// The service's own limit on a listing page.
constexpr std::size_t kMaxListLimit = 2000;
// Issued access tokens are as long as the service's can be, so the client meets such lengths here.
constexpr std::size_t kIssuedTokenLength = 1100;

// Drops the version segment by cutting after the second slash: for "/2/files/download" the search
// from index 1 finds index 2, which leaves "files/download". With no second slash, npos + 1 wraps
// to 0 and the path comes back whole.
std::string ApiName(const std::string& path) { return path.substr(path.find('/', 1) + 1); }

void SetJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// The service answers a malformed call with a plain-text explanation and status 400.
void SetBadRequest(httplib::Response& res, const std::string& path, const std::string& why) {
  res.status = 400;
  res.set_content("Error in call to API function \"" + ApiName(path) + "\": " + why, "text/plain; charset=utf-8");
}

// Builds error_summary by following the tags downwards: each ".tag" adds its name and a slash,
// then the member named after that tag is entered if it is an object. PathNotFound() goes "path/",
// then "not_found/", and ends as "path/not_found/.."; a lone {".tag": "reset"} gives "reset/..".
// The status is 409 whatever the error.
void SetEndpointError(httplib::Response& res, const json& error) {
  std::string summary;
  for (const json* level = &error; level && level->contains(".tag");) {
    const std::string tag = (*level)[".tag"];
    summary += tag + "/";
    level = level->contains(tag) && (*level)[tag].is_object() ? &(*level)[tag] : nullptr;
  }
  SetJson(res, 409, {{"error_summary", summary + ".."}, {"error", error}});
}

// The inner double braces matter: nlohmann::json turns a list of name-value pairs into an object,
// while a single {".tag", "not_found"} would become an array of two strings and SetEndpointError
// would stop after "path/".
json PathNotFound() { return {{".tag", "path"}, {"path", {{".tag", "not_found"}}}}; }

// Folds ASCII letters and leaves every other byte as it is, so UTF-8 sequences stay intact and the
// locale plays no part; accented capitals keep their case. path_lower, ItemId and FindItem share
// this folding and have to agree on it.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

// Pads with zeros to 16 digits, so 255 gives "00000000000000ff"; the 17th char of the buffer is
// the terminator. FileEntry takes a fixed prefix of the result and relies on that constant width.
std::string Hex64(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Mixes in one byte at a time with unsigned arithmetic that wraps at 64 bits. Reading the text as
// unsigned char keeps bytes from 0x80 up from being sign-extended. There is no per-process seed,
// so a text hashes alike in every run; FindItem depends on that when it recomputes an id handed
// out earlier.
std::uint64_t Fnv1a(std::string_view text) {
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

std::string UtcText(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor rounds towards the past where a plain cast would round towards zero, so times before
  // 1970 land on the right day: half a second before the epoch becomes 1969-12-31T23:59:59Z.
  // Fractions of a second are dropped, as the text has no place for them.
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

// A name of the root as the control endpoints and the service's paths give it: every component
// plain (no "..", no backslash), so nothing outside the root is ever reached.
std::optional<fs::path> RelativePath(std::string_view text) {
  fs::path relative;
  std::size_t start = 0;
  // The <= lets the loop run once more at the very end, so a trailing slash shows up as an empty
  // component. "a/b" yields "a" and "b" and stops with start at 4; "a/" reaches start 2, finds an
  // empty part and is refused. An empty text is refused the same way on the first pass.
  while (start <= text.size()) {
    const std::size_t slash = std::min(text.find('/', start), text.size());
    const std::string_view part = text.substr(start, slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string_view::npos ||
        part.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    // Going through u8string makes the path constructor read the bytes as UTF-8. A plain
    // std::string would be read in the platform's narrow encoding, which on Windows need not be
    // UTF-8, and non-ASCII names would then miss their files.
    relative /= fs::path(std::u8string(part.begin(), part.end()));
    start = slash + 1;
  }
  return relative;
}

// The counterpart of the conversion in RelativePath: the last component as UTF-8 bytes in a plain
// std::string, which is the form the JSON replies and the name comparisons work with.
std::string Utf8Name(const fs::path& path) {
  const std::u8string name = path.filename().u8string();
  return std::string(name.begin(), name.end());
}

std::string RandomText(std::size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // The bounds are inclusive and sizeof counts the terminator: 64 characters make a sizeof of 65,
  // so the highest index is 63. With sizeof - 1 a token could contain a NUL character.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string text(length, 'x');
  for (char& c : text) c = kAlphabet[pick(generator)];
  return text;
}

// Tells "no bearer header" (nullopt) apart from "some token", because Authorized answers them
// differently: the first is a malformed call with status 400, an unknown token is a 401. The
// scheme is matched with its exact case, and 7 is the length of "Bearer " with its space.
std::optional<std::string> BearerToken(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  if (!header.starts_with("Bearer ")) return std::nullopt;
  return header.substr(7);
}

struct Snapshot {
  // The finished entries of one listing, built in List and then only read. Later changes to the
  // root don't shift the pages, so a client paging through sees one consistent state of the
  // folder.
  std::vector<json> entries;
};

}  // namespace

// The handlers run on the server's threads. An API handler starts with Begin, which copies the
// settings under mutex_ and lets go of it, so file work, hashing and delays happen without the
// lock. mutex_ is not recursive: methods ending in Locked expect the caller to hold it, while
// Page, Authorized, CachedContentHash, Root and the other public accessors of the guarded state
// take it themselves and must be called without it.
class StorageStandin::Impl {
 public:
  // The order counts: the root and the tokens are settled and the routes registered before the
  // server starts to listen, so no request meets a half-built object. Throws std::runtime_error
  // when the port can't be bound, before any thread exists.
  Impl(Settings settings, int port) : settings_(std::move(settings)) {
    if (settings_.root.empty()) {
      // Set only when the caller gave no root. The destructor deletes ownedRoot_, not
      // settings_.root, so a folder supplied by the caller is left in place, and so is one set
      // later through Update or ApplyJson.
      ownedRoot_ = fs::temp_directory_path() / ("zura-standin-" + RandomText(12));
      fs::create_directories(ownedRoot_);
      settings_.root = ownedRoot_;
    }
    RegisterSettingsTokens();
    Route();
    server_.set_read_timeout(std::chrono::seconds(30));
    server_.set_write_timeout(std::chrono::seconds(60));
    // Stopping waits for every open connection; WinINet keeps idle ones open in a process-wide
    // cache, so a long keep-alive would make ending an instance wait for it.
    server_.set_keep_alive_timeout(1);
    server_.set_payload_max_length(std::size_t{256} * 1024 * 1024);
    // Port 0 lets the system pick a free port, which bind_to_any_port returns. bind_to_port
    // answers just true or false, so its result is mapped to the requested port or -1, and one
    // check below covers both ways.
    port_ = port == 0 ? server_.bind_to_any_port("127.0.0.1")
                      : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0) throw std::runtime_error("the stand-in cannot listen on 127.0.0.1");
    // Binding and listening are separate steps so that port_ is final, and a bind failure reported
    // to the caller, before the thread starts.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() that comes before the server runs is lost, and the destructor would wait forever.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~Impl() {
    // Must come first: Wait and the download writer poll this flag. Without it, stopping the
    // server would have to sit through every slow fault still running, and the join below would
    // wait as long.
    stopping_ = true;
    {
      std::lock_guard lock(instancesMutex_);
      instances_.clear();
    }
    server_.stop();
    if (thread_.joinable()) thread_.join();
    // Runs after the join, when no handler can still be reading or writing below the root. The
    // error_code overload keeps a file that can't be deleted from throwing out of a destructor.
    if (!ownedRoot_.empty()) {
      std::error_code ignored;
      fs::remove_all(ownedRoot_, ignored);
    }
  }

  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  fs::path Root() const {
    std::lock_guard lock(mutex_);
    return settings_.root;
  }

  void Update(const std::function<void(Settings&)>& change) {
    std::lock_guard lock(mutex_);
    change(settings_);
    RegisterSettingsTokens();
  }

  void ApplyJson(std::string_view text) {
    // With exceptions switched off, a text that doesn't parse gives a discarded value. That is no
    // object either, so broken JSON and a top-level array or number end in the same exception.
    json object = json::parse(text, nullptr, false);
    if (!object.is_object()) throw std::invalid_argument("the settings are not a JSON object");
    std::lock_guard lock(mutex_);
    // The keys are applied to a copy, so when ApplySettingsJson throws halfway the current
    // settings stay untouched, with none of the keys in force.
    Settings changed = settings_;
    ApplySettingsJson(object, changed);
    settings_ = std::move(changed);
    RegisterSettingsTokens();
    // Comes after the registration, so one call can both set an access token and have it expired:
    // the new token is already in the map when ExpireLocked marks all of them.
    if (object.value("expire_tokens", false)) ExpireLocked();
  }

  void ExpireAccessTokens() {
    std::lock_guard lock(mutex_);
    ExpireLocked();
  }

  std::string IssuedAccessToken() const {
    std::lock_guard lock(mutex_);
    return issuedAccessToken_;
  }

  // Counts are taken in Begin, so requests that end in a fault, a 401 or a 400 are included, while
  // the /_standin/ routes aren't counted. An endpoint not called since the last reset gives 0, and
  // find avoids adding an entry for it.
  int RequestCount(std::string_view endpoint) const {
    std::lock_guard lock(mutex_);
    const auto found = counters_.find(std::string(endpoint));
    return found == counters_.end() ? 0 : found->second;
  }

  void ResetCounters() {
    std::lock_guard lock(mutex_);
    counters_.clear();
  }

  void AllowInstances() { instancesAllowed_ = true; }

  void SetLogger(std::function<void(const std::string&)> logger) {
    // The callback runs on the server's threads, not on the caller's. A line holds method, path
    // without the query, and status, such as "POST /2/files/download 206".
    server_.set_logger([logger = std::move(logger)](const httplib::Request& req, const httplib::Response& res) {
      logger(req.method + " " + req.path + " " + std::to_string(res.status));
    });
  }

 private:
  // What one API request sees: a copy of the settings, and the fault decisions taken for it.
  struct Call {
    // A private copy, so an Update during a slow request can't change the rules halfway through,
    // and the handler can read it without mutex_.
    Settings settings;
    bool faulted = false;  // the faults apply to this endpoint
  };

  void Route() {
    server_.Post(kAccountPath, [this](const httplib::Request& req, httplib::Response& res) { Account(req, res); });
    server_.Post(kListPath, [this](const httplib::Request& req, httplib::Response& res) { List(req, res); });
    server_.Post(kContinuePath, [this](const httplib::Request& req, httplib::Response& res) { Continue(req, res); });
    server_.Post(kDownloadPath, [this](const httplib::Request& req, httplib::Response& res) { Download(req, res); });
    server_.Post(kTokenPath, [this](const httplib::Request& req, httplib::Response& res) { Token(req, res); });
    server_.Get(kAuthorizePath, [this](const httplib::Request& req, httplib::Response& res) { Authorize(req, res); });
    RouteControl();
  }

  void RouteControl() {
    server_.Post("/_standin/settings", [this](const httplib::Request& req, httplib::Response& res) {
      try {
        ApplyJson(req.body);
        res.status = 204;
      } catch (const std::exception& error) {
        res.status = 400;
        res.set_content(error.what(), "text/plain");
      }
    });
    server_.Post("/_standin/expire-tokens", [this](const httplib::Request&, httplib::Response& res) {
      ExpireAccessTokens();
      res.status = 204;
    });
    // The pattern (.+) also matches slashes, so "a/b.bin" arrives as one name; ChangeRoot splits
    // and checks it. Missing parent folders are created on the way.
    server_.Put("/_standin/files/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
      ChangeRoot(req, res, [&](const fs::path& path) {
        if (path.has_parent_path()) fs::create_directories(path.parent_path());
        WriteWholeFile(path, req.body);
      });
    });
    server_.Put("/_standin/folders/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
      ChangeRoot(req, res, [](const fs::path& path) { fs::create_directories(path); });
    });
    server_.Delete("/_standin/files/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
      // Removes a file or a whole folder tree. A name that doesn't exist is no error for
      // remove_all, so the answer is 204 then too and a test can clean up without checking first.
      ChangeRoot(req, res, [](const fs::path& path) { fs::remove_all(path); });
    });
    server_.Get("/_standin/count", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(RequestCount(req.get_param_value("endpoint"))), "text/plain");
    });
    server_.Get("/_standin/access-token", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(IssuedAccessToken(), "text/plain");
    });
    server_.Delete("/_standin/counters", [this](const httplib::Request&, httplib::Response& res) {
      ResetCounters();
      res.status = 204;
    });
    const auto echo = [](const httplib::Request& req, httplib::Response& res) {
      json headers = json::array();
      for (const auto& [name, value] : req.headers) {
        // cpp-httplib adds these itself; they are not what the client sent.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        headers.push_back({name, value});
      }
      SetJson(res, 200, {{"method", req.method}, {"headers", headers}, {"body", req.body}});
    };
    server_.Get("/_standin/echo", echo);
    server_.Post("/_standin/echo", echo);
    server_.Put("/_standin/echo", echo);
    server_.Post("/_standin/instances", [this](const httplib::Request& req, httplib::Response& res) {
      CreateInstance(req, res);
    });
    server_.Delete("/_standin/instances/([0-9]+)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(instancesMutex_);
      // The id is the port of the instance. Erasing it runs its destructor, which joins its server
      // thread, so the 204 is sent once that instance has really ended; an unknown port gives 404.
      res.status = instances_.erase(std::stoi(req.matches[1])) ? 204 : 404;
    });
  }

  // ---- the service's endpoints ----

  void Account(const httplib::Request& req, httplib::Response& res) {
    std::optional<Call> call = Begin(req, res);
    // The helpers fill in res themselves when they refuse, so a plain return is enough. The order
    // decides which error a call with several mistakes gets: a wrong Content-Type is reported
    // before a bad token, and both before anything about the body.
    if (!call || !CheckJsonCall(req, res) || !Authorized(req, res, *call)) return;
    // The account call takes no argument: its body is "null" (or nothing), and "{}" is refused.
    if (const std::string body = Trim(req.body); !body.empty() && body != "null") {
      return SetBadRequest(res, req.path, "request body: could not decode input as JSON");
    }
    SetJsonReply(res, *call,
                 {{"account_id", call->settings.accountId},
                  {"name", {{"given_name", "Stand"}, {"surname", "In"}, {"display_name", "Stand In"}}},
                  {"email", "standin@example.invalid"},
                  {"email_verified", true},
                  {"disabled", false},
                  {"locale", "en"},
                  {"country", "US"},
                  {"account_type", {{".tag", "basic"}}}});
  }

  // Builds the complete listing at once, stores it as a snapshot and answers with its first page;
  // Continue serves the rest from the snapshot without looking at the disk again.
  void List(const httplib::Request& req, httplib::Response& res) {
    std::optional<Call> call = Begin(req, res);
    if (!call || !CheckJsonCall(req, res) || !Authorized(req, res, *call)) return;
    const json argument = json::parse(req.body, nullptr, false);
    if (!argument.is_object() || !argument.contains("path") || !argument["path"].is_string()) {
      return SetBadRequest(res, req.path, "request body: could not decode input as JSON");
    }
    if (argument.value("recursive", false)) {
      return SetBadRequest(res, req.path, "request body: recursive listings are not supported by the stand-in");
    }
    const std::string path = argument["path"];
    std::size_t limit = kMaxListLimit;
    if (argument.contains("limit")) {
      // The type test has to come first: it turns away strings, fractions and negative numbers
      // before the comparisons, so those see plain unsigned values. 1 and 2000 are both accepted,
      // 0 and 2001 are not.
      if (!argument["limit"].is_number_unsigned() || argument["limit"] < 1 || argument["limit"] > kMaxListLimit) {
        return SetBadRequest(res, req.path, "request body: limit: out of range");
      }
      limit = argument["limit"];
    }
    // The service names the root "" and refuses "/".
    if (path == "/") return SetBadRequest(res, req.path, "request body: path: the root folder is \"\", not \"/\"");
    // The empty path needs its own case, because ServicePath demands a leading slash and would
    // call the root malformed. An empty fs::path joined to the root is the root itself.
    std::optional<fs::path> folder = path.empty() ? std::optional<fs::path>(fs::path()) : ServicePath(path);
    if (!folder) return SetBadRequest(res, req.path, "request body: path: malformed path");
    const fs::path full = call->settings.root / *folder;
    if (!fs::is_directory(full)) return SetEndpointError(res, PathNotFound());

    Snapshot snapshot;
    // The fault concerns the root alone: the snapshot stays empty, and the client gets a
    // successful reply without entries and with has_more false. Subfolders are still listed as
    // they are.
    if (!(path.empty() && call->faulted && call->settings.faults.emptyRoot)) {
      snapshot.entries = ListEntries(call->settings, *folder, path.empty());
    }
    std::size_t id;
    {
      std::lock_guard lock(mutex_);
      // The index in snapshots_ becomes the id inside the cursor. Snapshots are appended and never
      // removed, which keeps older cursors valid for the life of the server. The block ends the
      // lock before Page, which takes mutex_ itself.
      id = snapshots_.size();
      snapshots_.push_back(std::move(snapshot));
    }
    // The smaller of the two wins: a client asking for 2000 entries still gets pages of 3 when
    // pageSize is 3, so a few files are enough to exercise paging.
    SetJsonReply(res, *call, Page(id, 0, std::min(limit, call->settings.pageSize)));
  }

  void Continue(const httplib::Request& req, httplib::Response& res) {
    std::optional<Call> call = Begin(req, res);
    if (!call || !CheckJsonCall(req, res) || !Authorized(req, res, *call)) return;
    const json argument = json::parse(req.body, nullptr, false);
    if (!argument.is_object() || !argument.contains("cursor") || !argument["cursor"].is_string()) {
      return SetBadRequest(res, req.path, "request body: could not decode input as JSON");
    }
    // The cursor names the snapshot and the position, so repeating a call (a retry) repeats its page.
    unsigned long long id = 0, position = 0;
    const std::string cursor = argument["cursor"];
    char tail = 0;
    // The extra %c catches anything after the second number. "standin-cursor-4-10" converts 2
    // fields and passes, "standin-cursor-4-10x" converts 3 and "standin-cursor-4" just 1, and both
    // are answered with "reset", the same as an unknown snapshot.
    if (std::sscanf(cursor.c_str(), "standin-cursor-%llu-%llu%c", &id, &position, &tail) != 2) {
      return SetEndpointError(res, {{".tag", "reset"}});
    }
    {
      std::lock_guard lock(mutex_);
      // Page indexes without checks, so the bounds are tested here. A position equal to the size
      // is allowed: it is the cursor of a last page and yields an empty page. The result still
      // holds when Page takes the lock again, since snapshots are not removed and their entries
      // don't change.
      if (id >= snapshots_.size() || position > snapshots_[id].entries.size()) {
        return SetEndpointError(res, {{".tag", "reset"}});
      }
    }
    SetJsonReply(res, *call, Page(id, position, call->settings.pageSize));
  }

  void Download(const httplib::Request& req, httplib::Response& res) {
    std::optional<Call> call = Begin(req, res);
    if (!call) return;
    // The content endpoints take their argument in a header; a form Content-Type (libcurl's default
    // for a POST) is refused, as the service refuses it.
    const std::string contentType = req.get_header_value("Content-Type");
    if (!contentType.empty() && contentType != "application/octet-stream" && contentType != "text/plain" &&
        contentType != "text/plain; charset=utf-8" && contentType != "application/octet-stream; charset=utf-8") {
      return SetBadRequest(res, req.path,
                           "Bad HTTP \"Content-Type\" header: \"" + contentType +
                               "\".  Expecting one of \"application/octet-stream\", \"text/plain; charset=utf-8\".");
    }
    if (!Authorized(req, res, *call)) return;
    if (!req.has_header("Dropbox-API-Arg")) {
      return SetBadRequest(res, req.path, "Must provide HTTP header \"Dropbox-API-Arg\" or URL parameter \"arg\".");
    }
    const std::string argumentText = req.get_header_value("Dropbox-API-Arg");
    // A header carries ASCII only: the argument escapes everything else as \uXXXX.
    if (std::any_of(argumentText.begin(), argumentText.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x7F; })) {
      return SetBadRequest(res, req.path, "HTTP header \"Dropbox-API-Arg\": could not decode input as JSON");
    }
    const json argument = json::parse(argumentText, nullptr, false);
    if (!argument.is_object() || !argument.contains("path") || !argument["path"].is_string()) {
      return SetBadRequest(res, req.path, "HTTP header \"Dropbox-API-Arg\": could not decode input as JSON");
    }
    // The simulated error comes after the checks of token and argument, so a client that builds
    // its call wrongly still sees the 400 or 401 and not the 409 the test asked for.
    if (call->faulted && call->settings.faults.downloadError) return SetEndpointError(res, PathNotFound());

    const std::optional<fs::path> relative = FindItem(call->settings, argument["path"]);
    if (!relative) return SetEndpointError(res, PathNotFound());
    const fs::path full = call->settings.root / *relative;
    if (fs::is_directory(full)) return SetEndpointError(res, {{".tag", "path"}, {"path", {{".tag", "not_file"}}}});
    std::error_code error;
    // The error_code form covers a file that vanished after FindItem saw it: the client gets the
    // ordinary not_found reply and no exception leaves the handler.
    const std::uint64_t size = fs::file_size(full, error);
    if (error) return SetEndpointError(res, PathNotFound());

    json metadata = FileEntry(call->settings, *relative, full, size);
    res.set_header("Dropbox-API-Result", metadata.dump(-1, ' ', true));
    Stream(req, res, *call, full, size);
  }

  void Token(const httplib::Request& req, httplib::Response& res) {
    std::optional<Call> call = Begin(req, res);
    if (!call) return;
    const std::map<std::string, std::string> form = ParseForm(req.body);
    const auto field = [&](const char* name) {
      const auto found = form.find(name);
      return found == form.end() ? std::string() : found->second;
    };
    const auto oauthError = [&](int status, const char* error, const char* description) {
      SetJson(res, status, {{"error", error}, {"error_description", description}});
    };

    // The client identifies itself in the form or with HTTP Basic authentication.
    std::string clientId = field("client_id");
    std::string clientSecret = field("client_secret");
    bool basic = false;
    if (const std::string header = req.get_header_value("Authorization"); header.starts_with("Basic ")) {
      const std::string pair = DecodeBase64(header.substr(6));
      // Splits at the first colon, so "key:a:b" gives the id "key" and the secret "a:b". Without a
      // colon, substr(0, npos) takes the whole text as the id and the secret is empty. Credentials
      // from the header replace those in the form.
      const std::size_t colon = pair.find(':');
      clientId = pair.substr(0, colon);
      clientSecret = colon == std::string::npos ? std::string() : pair.substr(colon + 1);
      basic = true;
    }
    const Settings& settings = call->settings;
    // The emptiness test keeps a request without client_id from matching settings that have no
    // appKey: both would be empty strings and compare equal. So with no appKey configured, every
    // exchange is refused.
    if (clientId.empty() || clientId != settings.appKey || (!clientSecret.empty() && clientSecret != settings.appSecret)) {
      return oauthError(basic ? 401 : 400, "invalid_client", "Invalid client_id or client_secret");
    }

    const std::string grant = field("grant_type");
    if (grant == "refresh_token") {
      // Held until the reply is made, because the lookup and IssueAccessTokenLocked both touch the
      // token maps. SetJsonReply and oauthError don't lock, so they can be called from here. The
      // refresh token stays registered and can be used again; the reply carries no new one.
      std::lock_guard lock(mutex_);
      if ((call->faulted && settings.faults.rejectTokens) || !refreshTokens_.contains(field("refresh_token"))) {
        return oauthError(400, "invalid_grant", "refresh token is invalid or revoked");
      }
      const std::string access = IssueAccessTokenLocked();
      return SetJsonReply(res, *call, {{"access_token", access}, {"token_type", "bearer"}, {"expires_in", 14400}});
    }
    if (grant == "authorization_code") {
      std::lock_guard lock(mutex_);
      const auto found = codes_.find(field("code"));
      if (found == codes_.end()) return oauthError(400, "invalid_grant", "code doesn't exist or has expired");
      // A copy, since erasing the entry on the next line invalidates the iterator while the checks
      // below still need its fields.
      const PendingCode pending = found->second;
      codes_.erase(found);  // a code is good for one exchange, whatever its outcome
      if (pending.clientId != clientId || pending.redirectUri != field("redirect_uri")) {
        return oauthError(400, "invalid_grant", "redirect_uri mismatch");
      }
      const std::string verifier = field("code_verifier");
      // Ties the exchange to the sign-in: hashing the verifier must give exactly the challenge
      // that Authorize stored with the code. The length limits, 43 to 128 characters, are PKCE's
      // own.
      if (verifier.size() < 43 || verifier.size() > 128 || Base64UrlSha256(verifier) != pending.challenge) {
        return oauthError(400, "invalid_grant", "invalid code verifier");
      }
      const std::string access = IssueAccessTokenLocked();
      const std::string refresh = RandomText(64);
      refreshTokens_.insert(refresh);
      return SetJsonReply(res, *call,
                          {{"access_token", access},
                           {"token_type", "bearer"},
                           {"expires_in", 14400},
                           {"refresh_token", refresh},
                           {"scope", "account_info.read files.content.read files.metadata.read"},
                           {"uid", "1"},
                           {"account_id", settings.accountId}});
    }
    oauthError(400, "unsupported_grant_type", "grant_type must be authorization_code or refresh_token");
  }

  // Answers at once, with no page to click through. Trouble with the client or the redirect
  // address is shown as a plain 400, since there is no checked address yet; after those two
  // checks, success and errors alike travel back in the query of a 302.
  void Authorize(const httplib::Request& req, httplib::Response& res) {
    std::optional<Call> call = Begin(req, res);
    if (!call) return;
    const std::string redirect = req.get_param_value("redirect_uri");
    // Without a valid client and a loopback redirect there is nobody safe to send the browser to.
    if (req.get_param_value("client_id") != call->settings.appKey || call->settings.appKey.empty()) {
      res.status = 400;
      return res.set_content("Invalid client_id", "text/plain");
    }
    if (!IsLoopbackRedirect(redirect)) {
      res.status = 400;
      return res.set_content("Invalid redirect_uri: only http loopback addresses are allowed", "text/plain");
    }
    const std::string state = req.get_param_value("state");
    std::string query;
    if (call->faulted && call->settings.faults.denySignIn) {
      query = "error=access_denied&error_description=" + EncodeQuery("The user chose not to give your app access.");
    } else if (req.get_param_value("response_type") != "code" ||
               req.get_param_value("code_challenge_method") != "S256" ||
               req.get_param_value("code_challenge").size() != 43) {
      query = "error=invalid_request&error_description=" + EncodeQuery("PKCE with S256 is required");
    } else {
      const std::string code = RandomText(43);
      std::lock_guard lock(mutex_);
      // Client, redirect address and challenge are kept with the code because Token compares all
      // three on exchange. The redirect is stored as received, so the later request has to repeat
      // it character for character.
      codes_[code] = PendingCode{req.get_param_value("client_id"), redirect, req.get_param_value("code_challenge")};
      query = "code=" + EncodeQuery(code);
    }
    if (req.has_param("state")) query += "&state=" + EncodeQuery(state);
    // A redirect address may already have a query: "/cb" becomes "/cb?code=...", while "/cb?x=1"
    // becomes "/cb?x=1&code=...".
    res.set_redirect(redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + query, 302);
  }

  // ---- what every API request goes through ----

  // Counts the request, copies the settings, and answers the count-down faults (429, 5xx).
  // Returns nullopt when the reply is made.
  std::optional<Call> Begin(const httplib::Request& req, httplib::Response& res) {
    Call call;
    int failWith = 0;
    {
      std::lock_guard lock(mutex_);
      ++counters_[req.path];
      call.settings = settings_;
      // A reference into settings_, not into the copy above, so the countdown carries over to the
      // next request. Server errors are used up first: with serverErrors 2 and rateLimited 1, the
      // first two calls fail with serverErrorStatus, the third gets 429 and the fourth goes
      // through.
      Faults& faults = settings_.faults;
      call.faulted = faults.endpoint.empty() || faults.endpoint == req.path;
      if (call.faulted && faults.serverErrors > 0) {
        --faults.serverErrors;
        failWith = faults.serverErrorStatus;
      } else if (call.faulted && faults.rateLimited > 0) {
        --faults.rateLimited;
        failWith = 429;
      }
    }
    // Outside the lock, so a slowed request doesn't hold up the others. The delay also applies to
    // the error replies below.
    if (call.faulted) Wait(call.settings.faults.slow);
    if (failWith == 429) {
      const int retryAfter = call.settings.faults.retryAfter;
      res.set_header("Retry-After", std::to_string(retryAfter));
      SetJson(res, 429,
              {{"error_summary", "too_many_requests/.."},
               {"error", {{"reason", {{".tag", "too_many_requests"}}}, {"retry_after", retryAfter}}}});
      return std::nullopt;
    }
    if (failWith != 0) {
      res.status = failWith;
      res.set_content("Internal stand-in error (a fault switch)", "text/plain");
      return std::nullopt;
    }
    return call;
  }

  static bool CheckJsonCall(const httplib::Request& req, httplib::Response& res) {
    const std::string contentType = req.get_header_value("Content-Type");
    // The semicolon in the prefix test admits parameters, as in "application/json; charset=utf-8",
    // but not a longer type name such as "application/jsonp".
    if (contentType == "application/json" || contentType.starts_with("application/json;")) return true;
    SetBadRequest(res, req.path,
                  "Bad HTTP \"Content-Type\" header: \"" + contentType + "\".  Expecting one of \"application/json\".");
    return false;
  }

  bool Authorized(const httplib::Request& req, httplib::Response& res, const Call& call) {
    const std::optional<std::string> token = BearerToken(req);
    if (!token) {
      SetBadRequest(res, req.path, "Must provide HTTP header \"Authorization\" or URL parameter \"authorization\".");
      return false;
    }
    std::string tag;
    {
      std::lock_guard lock(mutex_);
      const auto found = accessTokens_.find(*token);
      // The fault is looked at before the expiry flag, so while rejectTokens applies even an
      // expired token is reported as invalid. The two tags let a client tell a token worth
      // refreshing from one that isn't accepted at all. The reply itself is written after the lock
      // is released.
      if ((call.faulted && call.settings.faults.rejectTokens) || found == accessTokens_.end()) {
        tag = "invalid_access_token";
      } else if (found->second) {
        tag = "expired_access_token";
      }
    }
    if (tag.empty()) return true;
    res.set_header("WWW-Authenticate", "Bearer realm=\"Dropbox-API\"");
    SetJson(res, 401, {{"error_summary", tag + "/.."}, {"error", {{".tag", tag}}}});
    return false;
  }

  void SetJsonReply(httplib::Response& res, const Call& call, const json& body) {
    std::string text = body.dump();
    // Cuts the text in half but keeps status 200: the object loses its closing brace and can't be
    // parsed, so the client has to notice it from the body. Error replies go through SetJson and
    // stay whole.
    if (call.faulted && call.settings.faults.malformedJson) text.resize(text.size() / 2);
    res.status = 200;
    res.set_content(text, "application/json");
  }

  // Sleeps in slices of at most 20 ms so that stopping_ is noticed quickly; a delay of 50 ms takes
  // roughly 20, 20 and 10. A delay of zero returns at once.
  void Wait(std::chrono::milliseconds delay) const {
    const auto until = std::chrono::steady_clock::now() + delay;
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          std::chrono::milliseconds(20), until - std::chrono::steady_clock::now()));
    }
  }

  // ---- listing ----

  json Page(std::size_t id, std::size_t position, std::size_t pageSize) {
    std::lock_guard lock(mutex_);
    const std::vector<json>& entries = snapshots_[id].entries;
    // A page holds at least one entry, as a pageSize of 0 would hand out the same cursor with
    // has_more true forever. With 5 entries and pageSize 2 the cursors end in 2, 4 and 5, and
    // has_more is true, true, false.
    const std::size_t end = std::min(entries.size(), position + std::max<std::size_t>(pageSize, 1));
    json page = json::array();
    for (std::size_t i = position; i < end; ++i) page.push_back(entries[i]);
    return {{"entries", page},
            {"cursor", "standin-cursor-" + std::to_string(id) + "-" + std::to_string(end)},
            {"has_more", end < entries.size()}};
  }

  // Puts the names together in three steps: those of settings.order that exist or are marked
  // deleted, then the rest of the folder in the order the file system gives, then the remaining
  // deleted ones. With order [b, x], files a and b, and deleted [c], the root lists b, a, c; x is
  // left out because nothing stands behind it. Order and deletions affect the root only.
  std::vector<json> ListEntries(const Settings& settings, const fs::path& folder, bool isRoot) {
    const fs::path full = settings.root / folder;
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(full)) names.push_back(Utf8Name(entry.path()));
    std::vector<std::string> ordered;
    const std::set<std::string> deleted(settings.deleted.begin(), settings.deleted.end());
    if (isRoot) {
      for (const std::string& name : settings.order) {
        if (std::find(names.begin(), names.end(), name) != names.end() || deleted.contains(name)) {
          ordered.push_back(name);
        }
      }
    }
    for (const std::string& name : names) {
      if (std::find(ordered.begin(), ordered.end(), name) == ordered.end()) ordered.push_back(name);
    }
    if (isRoot) {
      for (const std::string& name : settings.deleted) {
        if (std::find(ordered.begin(), ordered.end(), name) == ordered.end()) ordered.push_back(name);
      }
    }

    std::vector<json> entries;
    for (const std::string& name : ordered) {
      const fs::path relative = folder / fs::path(std::u8string(name.begin(), name.end()));
      const std::string display = "/" + GenericUtf8(relative);
      // A name marked deleted that is also on disk is listed as the file or folder it is; the
      // "deleted" entry is for names without an item.
      if (isRoot && deleted.contains(name) && std::find(names.begin(), names.end(), name) == names.end()) {
        entries.push_back({{".tag", "deleted"}, {"name", name}, {"path_lower", Lower(display)}, {"path_display", display}});
        continue;
      }
      const fs::path itemPath = settings.root / relative;
      std::error_code error;
      if (fs::is_directory(itemPath, error)) {
        entries.push_back({{".tag", "folder"},
                           {"name", name},
                           {"path_lower", Lower(display)},
                           {"path_display", display},
                           {"id", ItemId(display)}});
      } else {
        const std::uint64_t size = fs::file_size(itemPath, error);
        if (error) continue;  // went away while listing
        entries.push_back(FileEntry(settings, relative, itemPath, size));
      }
    }
    return entries;
  }

  json FileEntry(const Settings& settings, const fs::path& relative, const fs::path& full, std::uint64_t size) {
    const std::string display = "/" + GenericUtf8(relative);
    std::error_code error;
    const auto written = fs::last_write_time(full, error);
    // The file clock's epoch is up to the standard library, so the time has to be converted to the
    // system clock before UtcText can print it. The raw count goes into the cache key, where just
    // a difference matters.
    const auto modified = std::chrono::file_clock::to_sys(written);
    std::string hash = CachedContentHash(full, size, written.time_since_epoch().count());
    // This method gets the settings without the call's faulted flag, so it checks the endpoint
    // itself. Entries are built in List and replayed by Continue, so naming the listing path
    // covers the later pages too.
    if (settings.faults.wrongContentHash && (settings.faults.endpoint.empty() || settings.faults.endpoint == kListPath)) {
      hash = ContentHash("a content hash that matches no file of the stand-in");
    }
    // The service's server_modified is when it received the file; a fixed minute after the
    // client's time keeps the two apart, so a test sees which field went where.
    return {{".tag", "file"},
            {"name", Utf8Name(relative)},
            {"path_lower", Lower(display)},
            {"path_display", display},
            {"id", ItemId(display)},
            {"client_modified", UtcText(std::chrono::time_point_cast<std::chrono::system_clock::duration>(modified))},
            {"server_modified", UtcText(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                                    modified + std::chrono::minutes(1)))},
            {"rev", "0" + Hex64(Fnv1a(display + std::to_string(size))).substr(0, 8)},
            {"size", size},
            {"is_downloadable", true},
            {"content_hash", hash}};
  }

  // Hashing a 1 GiB package takes a while; a listing after each change of the file is enough.
  std::string CachedContentHash(const fs::path& full, std::uint64_t size, std::int64_t stamp) {
    // Size and write time are part of the key, so a changed file gets a new entry instead of a
    // stale hash. A new line separates the parts, so that their digits can't run together.
    const std::string key = full.string() + "\n" + std::to_string(size) + "\n" + std::to_string(stamp);
    {
      std::lock_guard lock(mutex_);
      if (const auto found = hashes_.find(key); found != hashes_.end()) return found->second;
    }
    // Hashes without the lock, so a big file doesn't block other requests. Two threads may hash
    // the same file at once; the second store then replaces the entry under the same key.
    std::string hash = ContentHashOfFile(full);
    std::lock_guard lock(mutex_);
    hashes_[key] = hash;
    return hash;
  }

  static std::string GenericUtf8(const fs::path& relative) {
    const std::u8string text = relative.generic_u8string();
    return std::string(text.begin(), text.end());
  }

  // Hashes the lowercased path, so "/A.zip" and "/a.zip" share an id. The id follows from the path
  // and is stored nowhere: a renamed or moved item gets another one.
  static std::string ItemId(const std::string& display) { return "id:" + Hex64(Fnv1a(Lower(display))); }

  // A service path ("/name", "/folder/name") relative to the root; nullopt when malformed.
  static std::optional<fs::path> ServicePath(const std::string& path) {
    if (!path.starts_with('/')) return std::nullopt;
    return RelativePath(std::string_view(path).substr(1));
  }

  // The service's paths ignore case; ids ("id:...") name an item wherever it lies in the root.
  std::optional<fs::path> FindItem(const Settings& settings, const std::string& path) {
    if (path.starts_with("id:")) {
      // Ids can't be turned back into paths, so the tree is walked and each item's id computed
      // until one matches. The cost grows with the number of items in the root.
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(settings.root)) {
        const fs::path relative = fs::relative(entry.path(), settings.root);
        if (ItemId("/" + GenericUtf8(relative)) == path) return relative;
      }
      return std::nullopt;
    }
    const std::optional<fs::path> relative = ServicePath(path);
    if (!relative) return std::nullopt;
    // An exact match wins, which matters where the file system can hold both "A" and "a".
    // Otherwise the path is matched one component at a time, and the result has the spelling on
    // disk: "/FOO/Bar.bin" finds foo/bar.bin.
    if (fs::exists(settings.root / *relative)) return relative;
    fs::path matched;
    for (const fs::path& part : *relative) {
      const std::string wanted = Lower(Utf8Name(part));
      std::optional<fs::path> found;
      std::error_code error;
      // With the error_code, a prefix that is a file or can't be opened gives no entries in place
      // of an exception, so the item counts as not found.
      for (const fs::directory_entry& entry : fs::directory_iterator(settings.root / matched, error)) {
        if (Lower(Utf8Name(entry.path())) == wanted) found = entry.path().filename();
      }
      if (!found) return std::nullopt;
      matched /= *found;
    }
    return matched;
  }

  // ---- download body ----

  void Stream(const httplib::Request& req, httplib::Response& res, const Call& call, const fs::path& full,
              std::uint64_t size) {
    std::uint64_t start = 0;
    std::uint64_t end = size;  // one past the last byte
    const bool ranged = !req.ranges.empty();
    if (ranged) {
      const std::optional<std::pair<std::uint64_t, std::uint64_t>> range = SatisfiableRange(req.ranges, size);
      if (!range) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
      }
      std::tie(start, end) = *range;
    }

    struct Source {
      std::ifstream file;
      std::uint64_t position = 0;  // of the file
      std::uint64_t sent = 0;      // body bytes written so far
      std::vector<char> buffer;
    };
    // The reply body is written after this method has returned, so the open file and its buffer
    // must outlive it. A shared_ptr also makes the lambdas copyable, which std::function requires
    // and an ifstream member would prevent.
    auto source = std::make_shared<Source>();
    source->file.open(full, std::ios::binary);
    if (!source->file) return SetEndpointError(res, PathNotFound());
    // At least one byte: with an empty buffer each read would return nothing and the download
    // would be taken for a shrunken file.
    source->buffer.resize(std::max<std::size_t>(call.settings.blockSize, 1));
    const std::int64_t cutAfter = call.faulted ? call.settings.faults.cutAfter : -1;
    const std::chrono::milliseconds slow = call.faulted ? call.settings.faults.slow : std::chrono::milliseconds(0);

    // Writes one block of [from, limit) and answers false to end the reply (cutting the connection).
    auto writeBlock = [this, source, cutAfter, slow](std::uint64_t from, std::uint64_t limit, httplib::DataSink& sink) {
      // sent counts the body bytes of this reply, not the place in the file, so a resumed download
      // is cut after the same number of bytes again. With blocks of 4096 and cutAfter 5000 the
      // client gets 4096 and then 904 bytes before the connection ends; 0 cuts before the first
      // byte and a negative value never cuts.
      if (cutAfter >= 0 && source->sent >= static_cast<std::uint64_t>(cutAfter)) return false;
      Wait(slow);
      if (stopping_) return false;
      std::uint64_t want = std::min<std::uint64_t>(limit - from, source->buffer.size());
      if (cutAfter >= 0) want = std::min<std::uint64_t>(want, static_cast<std::uint64_t>(cutAfter) - source->sent);
      // Needed for the first block of a range; after that the blocks follow one another and no
      // seek happens. clear() comes first because a read that hit the end leaves the fail bit set,
      // and seekg would then do nothing.
      if (source->position != from) {
        source->file.clear();
        if (!source->file.seekg(static_cast<std::streamoff>(from))) return false;
        source->position = from;
      }
      source->file.read(source->buffer.data(), static_cast<std::streamsize>(want));
      const auto got = static_cast<std::size_t>(source->file.gcount());
      if (got == 0) return false;  // the file shrank underneath us
      source->position += got;
      source->sent += got;
      return sink.write(source->buffer.data(), got);
    };

    res.set_header("Accept-Ranges", "bytes");
    if (ranged) {
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end - 1) + "/" +
                                          std::to_string(size));
    } else {
      res.status = 200;
    }
    if (ranged || call.settings.chunked) {
      // cpp-httplib applies a request's range itself to a provider with a length, and computes it
      // without clamping; a provider without a length is left alone, so the range stays ours.
      res.set_chunked_content_provider("application/octet-stream",
                                       [writeBlock, start, end](std::size_t offset, httplib::DataSink& sink) {
                                         // offset counts the body bytes sent so far, so the range
                                         // start is added to it. For bytes 100 to 199, start is
                                         // 100 and end 200: the first call reads from 100, and
                                         // once 100 bytes are out, from equals end and done()
                                         // closes the chunked body properly.
                                         const std::uint64_t from = start + offset;
                                         if (from >= end) {
                                           sink.done();
                                           return true;
                                         }
                                         return writeBlock(from, end, sink);
                                       });
    } else if (size == 0) {
      // An empty file has to be handled apart: writeBlock would read no byte and report that as a
      // failure.
      res.set_content("", "application/octet-stream");
    } else {
      // The length is announced up front, so when writeBlock gives up early the client has fewer
      // bytes than promised and can recognise the cut.
      res.set_content_provider(static_cast<std::size_t>(size), "application/octet-stream",
                               [writeBlock, size](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return writeBlock(offset, size, sink);
                               });
    }
  }

  // Turns a range with inclusive ends, where -1 stands for a missing one, into a half-open pair.
  // For 1000 bytes: "0-499" gives (0, 500), "900-" gives (900, 1000), "-200" gives (800, 1000) and
  // "990-2000" is clamped to (990, 1000). A start at 1000, several ranges at once, a reversed
  // range and any range of an empty file give nullopt, which Stream answers with 416.
  static std::optional<std::pair<std::uint64_t, std::uint64_t>> SatisfiableRange(const httplib::Ranges& ranges,
                                                                                 std::uint64_t size) {
    if (ranges.size() != 1 || size == 0) return std::nullopt;
    const auto [first, last] = ranges[0];
    if (first < 0) {  // "bytes=-N": the last N bytes
      if (last <= 0) return std::nullopt;
      const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(last), size);
      return std::make_pair(size - count, size);
    }
    const std::uint64_t from = static_cast<std::uint64_t>(first);
    if (from >= size) return std::nullopt;
    const std::uint64_t to = last < 0 ? size : std::min<std::uint64_t>(static_cast<std::uint64_t>(last) + 1, size);
    if (to <= from) return std::nullopt;
    return std::make_pair(from, to);
  }

  // ---- tokens ----

  struct PendingCode {
    std::string clientId;
    std::string redirectUri;
    // The code_challenge as the sign-in sent it, in base64url, so Token can compare it directly
    // with Base64UrlSha256 of the verifier.
    std::string challenge;
  };

  // Called under mutex_, or from the constructor before any thread runs. try_emplace leaves a
  // known token's flag alone, so an unrelated settings change doesn't bring an expired token back
  // to life. Tokens are added and not replaced: one from earlier settings is still accepted.
  void RegisterSettingsTokens() {
    if (!settings_.accessToken.empty()) accessTokens_.try_emplace(settings_.accessToken, false);
    if (!settings_.refreshToken.empty()) refreshTokens_.insert(settings_.refreshToken);
  }

  void ExpireLocked() {
    // Marks the tokens and keeps them in the map, because Authorized would report a missing one as
    // invalid, not expired. Refresh tokens are untouched, so the client can renew.
    for (auto& [token, expired] : accessTokens_) expired = true;
  }

  std::string IssueAccessTokenLocked() {
    std::string token = "sl.standin." + std::to_string(++issuedCount_) + ".";
    // Fills up to the fixed length whatever the counter's width: "sl.standin.1." has 13
    // characters, so 1087 random ones follow. The counter alone already makes each issued token
    // different.
    token += RandomText(kIssuedTokenLength - token.size());
    accessTokens_[token] = false;
    issuedAccessToken_ = token;
    return token;
  }

  // ---- control ----

  void ChangeRoot(const httplib::Request& req, httplib::Response& res, const std::function<void(const fs::path&)>& change) {
    const std::optional<fs::path> relative = RelativePath(req.matches[1].str());
    if (!relative) {
      res.status = 400;
      return res.set_content("bad name", "text/plain");
    }
    try {
      // Root() locks just long enough to copy the path, so the file operation itself runs without
      // mutex_ and requests go on meanwhile.
      change(Root() / *relative);
      res.status = 204;
    } catch (const std::exception& error) {
      res.status = 500;
      res.set_content(error.what(), "text/plain");
    }
  }

  void CreateInstance(const httplib::Request& req, httplib::Response& res) {
    if (!instancesAllowed_) {
      res.status = 404;
      return;
    }
    try {
      Settings fresh;
      // An empty root makes the new instance create a temporary folder of its own, which goes away
      // with it. Settings from the body are applied after construction; if they are refused, the
      // unique_ptr ends the instance again and the client gets a 400.
      fresh.root.clear();
      auto instance = std::make_unique<StorageStandin>(fresh);
      if (!Trim(req.body).empty()) instance->ApplyJson(req.body);
      res.set_header("X-Standin-Root", instance->Root().string());
      res.set_content(instance->Url(), "text/plain");
      std::lock_guard lock(instancesMutex_);
      // std::move is merely a cast here, so Port() is still called on a live object: the pointer
      // changes hands in the assignment, after the index has been evaluated.
      instances_[instance->Port()] = std::move(instance);
    } catch (const std::exception& error) {
      res.status = 400;
      res.set_content(error.what(), "text/plain");
    }
  }

  Settings settings_;
  // Empty unless the constructor made the folder itself; the destructor takes a non-empty value as
  // the order to delete it.
  fs::path ownedRoot_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Atomic because Wait and the download writer read it on the server's threads without holding
  // mutex_.
  std::atomic<bool> stopping_{false};
  std::atomic<bool> instancesAllowed_{false};

  mutable std::mutex mutex_;  // guards everything below and settings_
  std::map<std::string, int> counters_;
  std::map<std::string, bool> accessTokens_;  // token -> expired
  std::set<std::string> refreshTokens_;
  std::map<std::string, PendingCode> codes_;
  // The position in this vector is the id in the cursors, so elements must not be removed or
  // reordered.
  std::vector<Snapshot> snapshots_;
  std::map<std::string, std::string> hashes_;
  std::string issuedAccessToken_;
  int issuedCount_ = 0;

  // Separate from mutex_, so ending an instance, which waits for its thread, doesn't hold up this
  // server's API requests.
  std::mutex instancesMutex_;
  std::map<int, std::unique_ptr<StorageStandin>> instances_;
};

StorageStandin::StorageStandin(Settings settings, int port) : impl_(std::make_unique<Impl>(std::move(settings), port)) {}
// Defaulted here, where Impl is complete: destroying a unique_ptr to an incomplete type doesn't
// compile.
StorageStandin::~StorageStandin() = default;

int StorageStandin::Port() const { return impl_->Port(); }
std::string StorageStandin::Url() const { return impl_->Url(); }
std::filesystem::path StorageStandin::Root() const { return impl_->Root(); }
void StorageStandin::Update(const std::function<void(Settings&)>& change) { impl_->Update(change); }
void StorageStandin::SetFaults(const Faults& faults) {
  // Replaces the whole set of faults, so the countdowns start anew from the given values and
  // switches left at their defaults are turned off.
  impl_->Update([&](Settings& settings) { settings.faults = faults; });
}
void StorageStandin::ApplyJson(std::string_view text) { impl_->ApplyJson(text); }
void StorageStandin::ExpireAccessTokens() { impl_->ExpireAccessTokens(); }
std::string StorageStandin::IssuedAccessToken() const { return impl_->IssuedAccessToken(); }
int StorageStandin::RequestCount(std::string_view endpoint) const { return impl_->RequestCount(endpoint); }
void StorageStandin::ResetCounters() { impl_->ResetCounters(); }
void StorageStandin::AllowInstances() { impl_->AllowInstances(); }
void StorageStandin::SetLogger(std::function<void(const std::string&)> logger) { impl_->SetLogger(std::move(logger)); }

}  // namespace zura::standin
