// The stand-in's control endpoints under /_standin/: settings, files of the root, counters, the
// echo of a request, and the program's separate instances.

#include <exception>

#include "tools/storage_standin/standin_replies.h"
#include "tools/storage_standin/standin_server.h"
#include "tools/storage_standin/standin_text.h"

namespace zura::standin {

// Registers the control handlers on server_, each turning a request into a call on this Impl and
// its outcome into a status. Changes to files and folders pass through ChangeRoot, which resolves
// the captured name below Root() before it runs the given change. CreateInstance starts a further
// StorageStandin and stores it in instances_ under its port, the number a later DELETE must name.
// Both sides hold instancesMutex_ while they touch that map.
void StorageStandin::Impl::RouteControl() {
  server_.Post("/_standin/settings", [this](const httplib::Request& req, httplib::Response& res) {
    try {
      // Settings that cannot be applied surface as an exception, whose text becomes the body of
      // the 400.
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
  server_.Put("/_standin/files/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
    ChangeRoot(req, res, [&](const fs::path& path) {
      // Lets a PUT of a/b/c.txt succeed when neither folder exists yet.
      if (path.has_parent_path()) fs::create_directories(path.parent_path());
      WriteWholeFile(path, req.body);
    });
  });
  server_.Put("/_standin/folders/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
    ChangeRoot(req, res, [](const fs::path& path) { fs::create_directories(path); });
  });
  server_.Delete("/_standin/files/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
    // Takes a folder with all it holds. A name that is not there is no error to remove_all, so it
    // also gets 204.
    ChangeRoot(req, res, [](const fs::path& path) { fs::remove_all(path); });
  });
  server_.Get("/_standin/count", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::to_string(RequestCount(req.get_param_value("endpoint"))), "text/plain");
  });
  server_.Get("/_standin/bytes", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::to_string(BytesSent(req.get_param_value("endpoint"))), "text/plain");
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
      // Name and value pairs in an array rather than an object, so a header sent twice shows up
      // twice.
      headers.push_back({name, value});
    }
    SetJson(res, 200, {{"method", req.method}, {"headers", headers}, {"body", req.body}});
  };
  server_.Get("/_standin/echo", echo);
  server_.Post("/_standin/echo", echo);
  server_.Put("/_standin/echo", echo);
  server_.Post("/_standin/instances",
               [this](const httplib::Request& req, httplib::Response& res) { CreateInstance(req, res); });
  server_.Delete("/_standin/instances/([0-9]+)", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(instancesMutex_);
    // erase returns how many entries went: 1 gives 204, and 0, for an unknown port, gives 404.
    // Erasing also destroys the instance, as the map owns it.
    res.status = instances_.erase(std::stoi(req.matches[1])) ? 204 : 404;
  });
}

void StorageStandin::Impl::ChangeRoot(const httplib::Request& req, httplib::Response& res,
                                      const std::function<void(const fs::path&)>& change) {
  const std::optional<fs::path> relative = RelativePath(req.matches[1].str());
  // A refused name ends here, before the change has touched the disk.
  if (!relative) {
    res.status = 400;
    return res.set_content("bad name", "text/plain");
  }
  try {
    change(Root() / *relative);
    res.status = 204;
  } catch (const std::exception& error) {
    res.status = 500;
    res.set_content(error.what(), "text/plain");
  }
}

void StorageStandin::Impl::CreateInstance(const httplib::Request& req, httplib::Response& res) {
  if (!instancesAllowed_) {
    res.status = 404;
    return;
  }
  try {
    Settings fresh;
    fresh.root.clear();
    auto instance = std::make_unique<StorageStandin>(fresh);
    // A blank body leaves the new instance on its initial settings. If ApplyJson throws, the
    // unique_ptr destroys the instance and the caller gets 400.
    if (!Trim(req.body).empty()) instance->ApplyJson(req.body);
    res.set_header("X-Standin-Root", instance->Root().string());
    res.set_content(instance->Url(), "text/plain");
    // Locked only for the insertion, so building an instance does not hold up a DELETE of another.
    // The root and URL are read above because the pointer is empty once moved.
    std::lock_guard lock(instancesMutex_);
    instances_[instance->Port()] = std::move(instance);
  } catch (const std::exception& error) {
    res.status = 400;
    res.set_content(error.what(), "text/plain");
  }
}

}  // namespace zura::standin
