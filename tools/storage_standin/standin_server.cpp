// The stand-in's server: its life, the settings, what every API request goes through, and the
// counters. Replies follow the service's shapes, so the client meets the cases it meets in
// production.

#include "tools/storage_standin/standin_server.h"

#include <stdexcept>

#include "tools/storage_standin/standin_replies.h"
#include "tools/storage_standin/standin_text.h"

namespace zura::standin {

// Returns only once the server is running, and throws if it cannot listen. Tokens and routes are
// set up before the thread starts, so no lock is taken here.
StorageStandin::Impl::Impl(Settings settings, int port) : settings_(std::move(settings)) {
  if (settings_.root.empty()) {
    // ownedRoot_ stays empty when the caller names a root, which keeps the destructor from
    // deleting the caller's folder.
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
  // bind_to_any_port returns the port the system chose, bind_to_port only success or failure; -1
  // gives both the same check. Binding here, not on the thread, lets a failure throw from the
  // constructor.
  port_ = port == 0 ? server_.bind_to_any_port("127.0.0.1") : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) throw std::runtime_error("the stand-in cannot listen on 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // A stop() that comes before the server runs is lost, and the destructor would wait forever.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StorageStandin::Impl::~Impl() {
  stopping_ = true;
  {
    std::lock_guard lock(instancesMutex_);
    instances_.clear();
  }
  server_.stop();
  if (thread_.joinable()) thread_.join();
  if (!ownedRoot_.empty()) {
    // With an error_code, a file that cannot be deleted leaves the folder behind instead of
    // throwing out of a destructor.
    std::error_code ignored;
    fs::remove_all(ownedRoot_, ignored);
  }
}

fs::path StorageStandin::Impl::Root() const {
  std::lock_guard lock(mutex_);
  return settings_.root;
}

// change runs with mutex_ held, so it must not call a method of this object that locks it again.
// The counts towards a content change restart only if change_revision_after got another number.
void StorageStandin::Impl::Update(const std::function<void(Settings&)>& change) {
  std::lock_guard lock(mutex_);
  const Faults before = settings_.faults;
  change(settings_);
  RegisterSettingsTokens();
  if (settings_.faults.changeRevisionAfter != before.changeRevisionAfter) downloadsTowardsChange_.clear();
}

void StorageStandin::Impl::ApplyJson(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value, which is no object, so one check
  // covers both cases.
  json object = json::parse(text, nullptr, false);
  if (!object.is_object()) throw std::invalid_argument("the settings are not a JSON object");
  std::lock_guard lock(mutex_);
  // Edits go to a copy: an unknown key or a wrong type throws partway through the keys, and
  // settings_ then stays as it was.
  Settings changed = settings_;
  ApplySettingsJson(object, changed);
  settings_ = std::move(changed);
  RegisterSettingsTokens();
  // Setting the switch, even to the same number, starts its count anew.
  if (object.contains("faults") && object["faults"].contains("change_revision_after")) downloadsTowardsChange_.clear();
  if (object.value("expire_tokens", false)) ExpireLocked();
}

void StorageStandin::Impl::ExpireAccessTokens() {
  std::lock_guard lock(mutex_);
  ExpireLocked();
}

std::string StorageStandin::Impl::IssuedAccessToken() const {
  std::lock_guard lock(mutex_);
  return issuedAccessToken_;
}

// Begin counts a request before it picks a fault, so requests answered with a fault are included.
// An endpoint not yet called gives 0.
int StorageStandin::Impl::RequestCount(std::string_view endpoint) const {
  std::lock_guard lock(mutex_);
  const auto found = counters_.find(std::string(endpoint));
  return found == counters_.end() ? 0 : found->second;
}

std::int64_t StorageStandin::Impl::BytesSent(std::string_view endpoint) const {
  std::lock_guard lock(mutex_);
  // An empty endpoint asks for the sum over all endpoints.
  if (!endpoint.empty()) {
    const auto found = bytesSent_.find(std::string(endpoint));
    return found == bytesSent_.end() ? 0 : found->second;
  }
  std::int64_t total = 0;
  for (const auto& [path, bytes] : bytesSent_) total += bytes;
  return total;
}

void StorageStandin::Impl::ResetCounters() {
  std::lock_guard lock(mutex_);
  counters_.clear();
  bytesSent_.clear();
}

void StorageStandin::Impl::SetLogger(std::function<void(const std::string&)> logger) {
  server_.set_logger([logger = std::move(logger)](const httplib::Request& req, const httplib::Response& res) {
    logger(req.method + " " + req.path + " " + std::to_string(res.status));
  });
}

// Locks mutex_ itself, so a caller must not hold it.
void StorageStandin::Impl::AddBytesSent(const std::string& endpoint, std::int64_t bytes) {
  std::lock_guard lock(mutex_);
  bytesSent_[endpoint] += bytes;
}

void StorageStandin::Impl::Route() {
  RouteApi(kAccountPath, &Impl::Account);
  RouteApi(kListPath, &Impl::List);
  RouteApi(kContinuePath, &Impl::Continue);
  RouteApi(kDownloadPath, &Impl::Download);
  RouteApi(kTokenPath, &Impl::Token);
  RouteApi(kAuthorizePath, &Impl::Authorize, /*get=*/true);
  RouteControl();
}

void StorageStandin::Impl::RouteApi(const char* path, Handler handler, bool get) {
  const auto counted = [this, handler](const httplib::Request& req, httplib::Response& res) {
    (this->*handler)(req, res);
    // cpp-httplib would apply the request's ranges to the reply itself after the handler: cut an
    // error answer to them, or make a multipart reply of several. The service answers a range
    // only with a download's bytes, which the download handler has already cut, so they come off
    // the request here; cpp-httplib owns that object and hands it in as const only.
    const_cast<httplib::Request&>(req).ranges.clear();
    // A body made at once is counted here; a streamed one (a download) block by block.
    if (!res.body.empty()) AddBytesSent(req.path, static_cast<std::int64_t>(res.body.size()));
  };
  if (get) {
    server_.Get(path, counted);
  } else {
    server_.Post(path, counted);
  }
}

// Fault decisions and count-downs happen in one locked step, so two requests at once cannot use up
// the same count. With server_errors 1 and rate_limited 2, the first request gets the server
// error, the next two get 429, and the fourth goes through.
std::optional<StorageStandin::Impl::Call> StorageStandin::Impl::Begin(const httplib::Request& req,
                                                                      httplib::Response& res) {
  Call call;
  int failWith = 0;
  {
    std::lock_guard lock(mutex_);
    ++counters_[req.path];
    // Copied before the count-down, so the request keeps one unchanging set of settings even if
    // Update runs meanwhile.
    call.settings = settings_;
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
  // The delay comes after the lock is released, or a slow reply would hold up the other requests.
  // It also precedes the fault replies.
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

bool StorageStandin::Impl::CheckJsonCall(const httplib::Request& req, httplib::Response& res) {
  const std::string contentType = req.get_header_value("Content-Type");
  // Parameters may follow the type after a semicolon: "application/json; charset=utf-8" passes,
  // "application/jsonx" does not.
  if (contentType == "application/json" || contentType.starts_with("application/json;")) return true;
  SetBadRequest(res, req.path,
                "Bad HTTP \"Content-Type\" header: \"" + contentType + "\".  Expecting one of \"application/json\".");
  return false;
}

// A missing bearer header is a malformed call (400); a token that is refused gives 401, with a tag
// that tells an unknown token from an expired one. The fault comes from the request's copy of the
// settings, the token's state from the live map.
bool StorageStandin::Impl::Authorized(const httplib::Request& req, httplib::Response& res, const Call& call) {
  const std::optional<std::string> token = BearerToken(req);
  if (!token) {
    SetBadRequest(res, req.path, "Must provide HTTP header \"Authorization\" or URL parameter \"authorization\".");
    return false;
  }
  std::string tag;
  {
    std::lock_guard lock(mutex_);
    const auto found = accessTokens_.find(*token);
    // The reject fault is tested first, so an expired token reads as invalid while the fault is
    // on.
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

void StorageStandin::Impl::SetJsonReply(httplib::Response& res, const Call& call, const json& body) {
  std::string text = body.dump();
  // Half of an object's text lacks the closing brace, so the client gets a 200 whose body fails to
  // parse.
  if (call.faulted && call.settings.faults.malformedJson) text.resize(text.size() / 2);
  res.status = 200;
  res.set_content(text, "application/json");
}

// Sleeps in steps of about 20 ms so that the destructor's stopping_ is noticed soon: a delay of 50
// ms takes about three steps. A delay of zero returns at once.
void StorageStandin::Impl::Wait(std::chrono::milliseconds delay) const {
  const auto until = std::chrono::steady_clock::now() + delay;
  while (!stopping_ && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(20), until - std::chrono::steady_clock::now()));
  }
}

StorageStandin::StorageStandin(Settings settings, int port)
    : impl_(std::make_unique<Impl>(std::move(settings), port)) {}
// Defined where Impl is a complete type, which unique_ptr needs to destroy it.
StorageStandin::~StorageStandin() = default;

int StorageStandin::Port() const { return impl_->Port(); }
std::string StorageStandin::Url() const { return impl_->Url(); }
std::filesystem::path StorageStandin::Root() const { return impl_->Root(); }
void StorageStandin::Update(const std::function<void(Settings&)>& change) { impl_->Update(change); }
// Replaces the whole set, so count-downs still running are overwritten with the new numbers.
void StorageStandin::SetFaults(const Faults& faults) {
  impl_->Update([&](Settings& settings) { settings.faults = faults; });
}
void StorageStandin::ApplyJson(std::string_view text) { impl_->ApplyJson(text); }
void StorageStandin::ExpireAccessTokens() { impl_->ExpireAccessTokens(); }
std::string StorageStandin::IssuedAccessToken() const { return impl_->IssuedAccessToken(); }
int StorageStandin::RequestCount(std::string_view endpoint) const { return impl_->RequestCount(endpoint); }
std::int64_t StorageStandin::BytesSent(std::string_view endpoint) const { return impl_->BytesSent(endpoint); }
void StorageStandin::ResetCounters() { impl_->ResetCounters(); }
void StorageStandin::AllowInstances() { impl_->AllowInstances(); }
void StorageStandin::SetLogger(std::function<void(const std::string&)> logger) { impl_->SetLogger(std::move(logger)); }

}  // namespace zura::standin
