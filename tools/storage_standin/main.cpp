// zura-storage-standin: the storage stand-in as a program, for the Windows tests under Wine, the
// demo and runs by hand. See storage_standin.h for the endpoints and README.md for the options.
//
//   zura-storage-standin [--root=DIR] [--port=N] [--url-file=FILE] [--settings=JSON-FILE] [--quiet]
//                        [--KEY[=VALUE]...]
//
// Every key of the JSON settings is also an option, with "-" for "_": --access-token=T,
// --page-size=2, --order=b.zip/a.zip (names separated by "/"), --slow-ms=500, --reject-tokens.
// It prints its URL on the first line of its output and serves until it is interrupted.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tools/storage_standin/standin_text.h"
#include "tools/storage_standin/storage_standin.h"

namespace {

using json = nlohmann::json;

std::atomic<bool> interrupted{false};

void OnSignal(int) { interrupted = true; }

const std::set<std::string> kFaultKeys = {
    "reject_tokens", "empty_root",          "download_error", "wrong_content_hash",    "malformed_json",
    "deny_sign_in",  "cut_after",           "slow_ms",        "rate_limited",          "retry_after",
    "server_errors", "server_error_status", "ignore_range",   "change_revision_after", "corrupt_ranges",
    "refuse_ranges", "endpoint"};
const std::set<std::string> kTextKeys = {"root",       "access_token", "refresh_token", "app_key", "app_secret",
                                         "account_id", "order",        "deleted",       "endpoint"};

void PrintUsage() {
  std::fprintf(stderr,
               "usage: zura-storage-standin [--root=DIR] [--port=N] [--url-file=FILE] [--settings=JSON-FILE]\n"
               "                            [--quiet] [--KEY[=VALUE]...]\n"
               "KEY is any settings key with '-' for '_', e.g. --access-token=T --page-size=2 --order=b.zip/a.zip\n"
               "--slow-ms=500 --cut-after=1000 --reject-tokens --rate-limited=1 --retry-after=2 --ignore-range\n"
               "--change-revision-after=2 --corrupt-ranges --refuse-ranges\n");
}

// Turns "--key=value" into the settings' JSON form, the one form the stand-in takes settings in.
void AddOption(json& settings, const std::string& option) {
  const std::size_t equals = option.find('=');
  std::string key = option.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
  for (char& c : key) c = c == '-' ? '_' : c;
  json value = true;
  if (equals != std::string::npos) {
    const std::string text = option.substr(equals + 1);
    value = kTextKeys.contains(key) ? json(text) : json::parse(text, nullptr, false);
    if (value.is_discarded()) throw std::invalid_argument("--" + key + ": not a number or true/false");
  }
  if (kFaultKeys.contains(key)) {
    settings["faults"][key] = value;
  } else {
    settings[key] = value;
  }
}

void WriteAtomically(const std::filesystem::path& file, const std::string& text) {
  // Written beside and renamed, so a script polling for the file never reads half of it.
  const std::filesystem::path temporary = file.string() + ".tmp";
  std::ofstream(temporary, std::ios::trunc) << text << "\n";
  std::filesystem::rename(temporary, file);
}

}  // namespace

int main(int argc, char** argv) {
  json settings = json::object();
  int port = 0;
  std::string urlFile;
  bool quiet = false;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string option = argv[i];
      if (option == "--help" || option == "-h") {
        PrintUsage();
        return 0;
      } else if (option.starts_with("--port=")) {
        port = std::stoi(option.substr(7));
      } else if (option.starts_with("--url-file=")) {
        urlFile = option.substr(11);
      } else if (option == "--quiet") {
        quiet = true;
      } else if (option.starts_with("--settings=")) {
        std::ifstream in(option.substr(11));
        std::stringstream text;
        text << in.rdbuf();
        const json fromFile = json::parse(text.str(), nullptr, false);
        if (!in || !fromFile.is_object()) throw std::invalid_argument(option + ": not a JSON object");
        settings.update(fromFile, true);
      } else if (option.starts_with("--") && option.size() > 2) {
        AddOption(settings, option);
      } else {
        PrintUsage();
        return 2;
      }
    }

    zura::standin::Settings initial;
    zura::standin::ApplySettingsJson(settings, initial);
    zura::standin::StorageStandin standin(initial, port);
    if (settings.value("expire_tokens", false)) standin.ExpireAccessTokens();
    standin.AllowInstances();
    if (!quiet) {
      standin.SetLogger([](const std::string& line) { std::fprintf(stderr, "standin: %s\n", line.c_str()); });
    }

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::printf("%s\n", standin.Url().c_str());
    std::fflush(stdout);
    if (!urlFile.empty()) WriteAtomically(urlFile, standin.Url());
    if (!quiet) std::fprintf(stderr, "standin: serving %s\n", standin.Root().string().c_str());

    while (!interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zura-storage-standin: %s\n", error.what());
    return 2;
  }
}
