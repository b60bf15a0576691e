#pragma once
// Inside the stand-in: its server, one handler per endpoint on cpp-httplib's thread-pool server.
// The handlers live in one file per job: the requests' common path and the settings
// (standin_server.cpp), the listing (standin_listing.cpp), the download (standin_download.cpp),
// tokens and sign-in (standin_tokens.cpp) and the control endpoints (standin_control.cpp).

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/storage_standin/storage_standin.h"

namespace zura::standin {

class StorageStandin::Impl {
 public:
  Impl(Settings settings, int port);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::filesystem::path Root() const;

  void Update(const std::function<void(Settings&)>& change);
  void ApplyJson(std::string_view text);
  void ExpireAccessTokens();
  std::string IssuedAccessToken() const;
  int RequestCount(std::string_view endpoint) const;
  std::int64_t BytesSent(std::string_view endpoint) const;
  void ResetCounters();
  void AllowInstances() { instancesAllowed_ = true; }
  void SetLogger(std::function<void(const std::string&)> logger);

 private:
  using json = nlohmann::json;
  using Handler = void (Impl::*)(const httplib::Request&, httplib::Response&);

  // What one API request sees: a copy of the settings, and the fault decisions taken for it.
  struct Call {
    Settings settings;
    bool faulted = false;  // the faults apply to this endpoint
  };

  struct Snapshot {
    std::vector<json> entries;
  };

  struct PendingCode {
    std::string clientId;
    std::string redirectUri;
    std::string challenge;
  };

  // ---- standin_server.cpp: routing, what every API request goes through, the counters
  void Route();
  void RouteApi(const char* path, Handler handler, bool get = false);
  // Counts the request, copies the settings, and answers the count-down faults (429, 5xx).
  // Returns nothing when the reply is made.
  std::optional<Call> Begin(const httplib::Request& req, httplib::Response& res);
  static bool CheckJsonCall(const httplib::Request& req, httplib::Response& res);
  bool Authorized(const httplib::Request& req, httplib::Response& res, const Call& call);
  void SetJsonReply(httplib::Response& res, const Call& call, const json& body);
  void Wait(std::chrono::milliseconds delay) const;
  void AddBytesSent(const std::string& endpoint, std::int64_t bytes);

  // ---- standin_listing.cpp
  void List(const httplib::Request& req, httplib::Response& res);
  void Continue(const httplib::Request& req, httplib::Response& res);
  json Page(std::size_t id, std::size_t position, std::size_t pageSize);
  std::vector<json> ListEntries(const Settings& settings, const std::filesystem::path& folder, bool isRoot);
  json FileEntry(const Settings& settings, const std::filesystem::path& relative, const std::filesystem::path& full,
                 std::uint64_t size);
  // Hashing a 1 GiB package takes a while; a listing after each change of the file is enough.
  std::string CachedContentHash(const std::filesystem::path& full);
  static std::string ItemId(const std::string& display);
  // The service's paths ignore case; ids ("id:...") name an item wherever it lies in the root,
  // and revisions ("rev:...") the file whose current content has that revision.
  std::optional<std::filesystem::path> FindItem(const Settings& settings, const std::string& path);

  // ---- standin_download.cpp
  void Download(const httplib::Request& req, httplib::Response& res);
  void Stream(const httplib::Request& req, httplib::Response& res, const Call& call, const std::filesystem::path& full,
              std::uint64_t size);
  // Counts the file's download; after the Nth since change_revision_after was set, its content
  // changes. The reply being made keeps serving the bytes it opened.
  void CountDownloadOf(const Call& call, const std::filesystem::path& relative, const std::filesystem::path& full);

  // ---- standin_tokens.cpp
  void Account(const httplib::Request& req, httplib::Response& res);
  void Token(const httplib::Request& req, httplib::Response& res);
  void Authorize(const httplib::Request& req, httplib::Response& res);
  void RegisterSettingsTokens();
  void ExpireLocked();
  std::string IssueAccessTokenLocked();

  // ---- standin_control.cpp
  void RouteControl();
  void ChangeRoot(const httplib::Request& req, httplib::Response& res,
                  const std::function<void(const std::filesystem::path&)>& change);
  void CreateInstance(const httplib::Request& req, httplib::Response& res);

  Settings settings_;
  std::filesystem::path ownedRoot_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> instancesAllowed_{false};

  mutable std::mutex mutex_;  // guards everything below and settings_
  std::map<std::string, int> counters_;
  std::map<std::string, std::int64_t> bytesSent_;
  std::map<std::string, int> downloadsTowardsChange_;  // per file (relative path), since the switch was set
  std::map<std::string, bool> accessTokens_;           // token -> expired
  std::map<std::string, bool> refreshTokens_;          // each with whether renewing it needs the client secret
  std::map<std::string, PendingCode> codes_;
  std::vector<Snapshot> snapshots_;
  std::map<std::string, std::string> hashes_;
  std::string issuedAccessToken_;
  int issuedCount_ = 0;

  std::mutex instancesMutex_;
  std::map<int, std::unique_ptr<StorageStandin>> instances_;
};

}  // namespace zura::standin
