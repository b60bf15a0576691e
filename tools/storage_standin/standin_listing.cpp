// The stand-in's listing: list_folder and its continuation over snapshots of the root, each file
// with its content hash and a revision derived from its path and content; and how the service's
// paths, ids and revisions name the items of the root.

#include <algorithm>
#include <cstdio>
#include <set>

#include "tools/storage_standin/standin_replies.h"
#include "tools/storage_standin/standin_server.h"
#include "tools/storage_standin/standin_text.h"

namespace zura::standin {

namespace {

// The service's own limit on a listing page.
constexpr std::size_t kMaxListLimit = 2000;

// Derived from the path and the content, so a file replaced at the same size gets a new one, and
// one rewritten with the same bytes keeps it. 16 hex digits, as long as the service's can be.
std::string Revision(const std::string& display, const std::string& contentHash) {
  return Hex64(Fnv1a(Lower(display) + "\n" + contentHash));
}

}  // namespace

void StorageStandin::Impl::List(const httplib::Request& req, httplib::Response& res) {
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
    if (!argument["limit"].is_number_unsigned() || argument["limit"] < 1 || argument["limit"] > kMaxListLimit) {
      return SetBadRequest(res, req.path, "request body: limit: out of range");
    }
    limit = argument["limit"];
  }
  // The service names the root "" and refuses "/".
  if (path == "/") return SetBadRequest(res, req.path, "request body: path: the root folder is \"\", not \"/\"");
  std::optional<fs::path> folder = path.empty() ? std::optional<fs::path>(fs::path()) : ServicePath(path);
  if (!folder) return SetBadRequest(res, req.path, "request body: path: malformed path");
  const fs::path full = call->settings.root / *folder;
  if (!fs::is_directory(full)) return SetEndpointError(res, PathNotFound());

  Snapshot snapshot;
  if (!(path.empty() && call->faulted && call->settings.faults.emptyRoot)) {
    snapshot.entries = ListEntries(call->settings, *folder, path.empty());
  }
  std::size_t id;
  {
    std::lock_guard lock(mutex_);
    id = snapshots_.size();
    snapshots_.push_back(std::move(snapshot));
  }
  SetJsonReply(res, *call, Page(id, 0, std::min(limit, call->settings.pageSize)));
}

void StorageStandin::Impl::Continue(const httplib::Request& req, httplib::Response& res) {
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
  if (std::sscanf(cursor.c_str(), "standin-cursor-%llu-%llu%c", &id, &position, &tail) != 2) {
    return SetEndpointError(res, {{".tag", "reset"}});
  }
  {
    std::lock_guard lock(mutex_);
    if (id >= snapshots_.size() || position > snapshots_[id].entries.size()) {
      return SetEndpointError(res, {{".tag", "reset"}});
    }
  }
  SetJsonReply(res, *call, Page(id, position, call->settings.pageSize));
}

json StorageStandin::Impl::Page(std::size_t id, std::size_t position, std::size_t pageSize) {
  std::lock_guard lock(mutex_);
  const std::vector<json>& entries = snapshots_[id].entries;
  const std::size_t end = std::min(entries.size(), position + std::max<std::size_t>(pageSize, 1));
  json page = json::array();
  for (std::size_t i = position; i < end; ++i) page.push_back(entries[i]);
  return {{"entries", page},
          {"cursor", "standin-cursor-" + std::to_string(id) + "-" + std::to_string(end)},
          {"has_more", end < entries.size()}};
}

std::vector<json> StorageStandin::Impl::ListEntries(const Settings& settings, const fs::path& folder, bool isRoot) {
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
    const std::string display = DisplayPath(relative);
    if (isRoot && deleted.contains(name) && std::find(names.begin(), names.end(), name) == names.end()) {
      entries.push_back(
          {{".tag", "deleted"}, {"name", name}, {"path_lower", Lower(display)}, {"path_display", display}});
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

json StorageStandin::Impl::FileEntry(const Settings& settings, const fs::path& relative, const fs::path& full,
                                     std::uint64_t size) {
  const std::string display = DisplayPath(relative);
  std::error_code error;
  const auto modified = std::chrono::file_clock::to_sys(fs::last_write_time(full, error));
  const std::string contentHash = CachedContentHash(full);
  std::string hash = contentHash;
  if (settings.faults.wrongContentHash && (settings.faults.endpoint.empty() || settings.faults.endpoint == kListPath)) {
    hash = ContentHash("a content hash that matches no file of the stand-in");
  }
  // The service's server_modified is when it received the file; a fixed minute after the
  // client's time keeps the two apart, so a test sees which field went where.
  return {
      {".tag", "file"},
      {"name", Utf8Name(relative)},
      {"path_lower", Lower(display)},
      {"path_display", display},
      {"id", ItemId(display)},
      {"client_modified", UtcText(std::chrono::time_point_cast<std::chrono::system_clock::duration>(modified))},
      {"server_modified",
       UtcText(std::chrono::time_point_cast<std::chrono::system_clock::duration>(modified + std::chrono::minutes(1)))},
      {"rev", Revision(display, contentHash)},
      {"size", size},
      {"is_downloadable", true},
      {"content_hash", hash}};
}

std::optional<fs::path> StorageStandin::Impl::FindItem(const Settings& settings, const std::string& path) {
  if (path.starts_with("id:")) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(settings.root)) {
      const fs::path relative = fs::relative(entry.path(), settings.root);
      if (ItemId(DisplayPath(relative)) == path) return relative;
    }
    return std::nullopt;
  }
  if (path.starts_with("rev:")) {
    // No history: only a file's current content has a revision.
    const std::string rev = path.substr(4);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(settings.root)) {
      std::error_code error;
      if (!entry.is_regular_file(error)) continue;
      const fs::path relative = fs::relative(entry.path(), settings.root);
      if (Revision(DisplayPath(relative), CachedContentHash(entry.path())) == rev) return relative;
    }
    return std::nullopt;
  }
  const std::optional<fs::path> relative = ServicePath(path);
  if (!relative) return std::nullopt;
  if (fs::exists(settings.root / *relative)) return relative;
  fs::path matched;
  for (const fs::path& part : *relative) {
    const std::string wanted = Lower(Utf8Name(part));
    std::optional<fs::path> found;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(settings.root / matched, error)) {
      if (Lower(Utf8Name(entry.path())) == wanted) found = entry.path().filename();
    }
    if (!found) return std::nullopt;
    matched /= *found;
  }
  return matched;
}

std::string StorageStandin::Impl::CachedContentHash(const fs::path& full) {
  std::error_code error;
  const std::uint64_t size = fs::file_size(full, error);
  const auto written = fs::last_write_time(full, error);
  const std::string key =
      full.string() + "\n" + std::to_string(size) + "\n" + std::to_string(written.time_since_epoch().count());
  {
    std::lock_guard lock(mutex_);
    if (const auto found = hashes_.find(key); found != hashes_.end()) return found->second;
  }
  // File times move in clock ticks: a file written again within the tick of its last write keeps
  // its time. Only a hash of a file that had been left alone for a while is kept.
  const bool settled = written < std::chrono::file_clock::now() - std::chrono::seconds(2);
  std::string hash = ContentHashOfFile(full);
  if (settled) {
    std::lock_guard lock(mutex_);
    hashes_[key] = hash;
  }
  return hash;
}

std::string StorageStandin::Impl::ItemId(const std::string& display) { return "id:" + Hex64(Fnv1a(Lower(display))); }

}  // namespace zura::standin
