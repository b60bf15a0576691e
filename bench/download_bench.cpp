// zura-download-bench: one download through the storage client, as the updater makes it: the root
// listed for the item's size and content hash, then TAdvDropBox::Download into a file, with a
// progress handler that does what the updater window's does (keep the latest position). It prints
// how long the download itself took; bench/download.sh times the whole process against curl.
// With --kept-part the bytes go into a part kept across runs at that path, as the updater's whole
// download does (storage/kept_part.h), and the part takes the output's name at the end.
//
//   zura-download-bench --url=URL --access-token=T --item=NAME --out=FILE [--kept-part=FILE]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "storage/adv_dropbox.h"

namespace {

using zura::storage::TAdvDropBox;
using zura::storage::TCloudItem;
using zura::storage::TCloudStorage;

struct Options {
  std::string url;
  std::string accessToken;
  std::string item;
  std::string out;
  std::string keptPart;
};

bool Take(std::string_view argument, std::string_view name, std::string& value) {
  if (!argument.starts_with(name) || argument.size() <= name.size() || argument[name.size()] != '=') return false;
  value = std::string(argument.substr(name.size() + 1));
  return true;
}

bool Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!Take(argument, "--url", options.url) && !Take(argument, "--access-token", options.accessToken) &&
        !Take(argument, "--item", options.item) && !Take(argument, "--out", options.out) &&
        !Take(argument, "--kept-part", options.keptPart)) {
      return false;
    }
  }
  return !options.url.empty() && !options.item.empty() && !options.out.empty();
}

// The core names files with Windows separators on every build.
std::string CorePath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: zura-download-bench --url=URL --access-token=T --item=NAME --out=FILE [--kept-part=FILE]\n");
    return 2;
  }
  try {
    TAdvDropBox client;
    client.Endpoints = {options.url, options.url, options.url};
    client.Tokens.AccessToken = options.accessToken;
    client.Agent = "zura-download-bench";
    std::int64_t lastPosition = 0;
    std::int64_t events = 0;
    client.OnDownloadProgress = [&](TCloudStorage&, const std::string&, std::int64_t position, std::int64_t) {
      lastPosition = position;
      ++events;
    };

    client.GetDriveInfo();
    const TCloudItem* item = nullptr;
    for (size_t i = 0; i < client.Drive().Count(); ++i) {
      if (client.Drive()[i].FileName == options.item) item = &client.Drive()[i];
    }
    if (item == nullptr) {
      std::fprintf(stderr, "zura-download-bench: \"%s\" is not listed in the storage root\n", options.item.c_str());
      return 1;
    }
    if (item->ContentHash.empty()) {
      // Without a hash the download would skip the check the updater makes, and time less work.
      std::fprintf(stderr, "zura-download-bench: the listing gives no content hash for \"%s\"\n", options.item.c_str());
      return 1;
    }

    events = 0;
    const auto start = std::chrono::steady_clock::now();
    client.Download(*item, CorePath(options.out), options.keptPart.empty() ? "" : CorePath(options.keptPart));
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    std::printf("downloaded %lld bytes in %.0f ms, %lld progress events, last position %lld\n",
                static_cast<long long>(item->Size), elapsed.count(), static_cast<long long>(events),
                static_cast<long long>(lastPosition));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zura-download-bench: %s\n", error.what());
    return 1;
  }
}
