// A stand-in for the managed program "ZuRa program.exe": it runs until it is ended or asked to
// close, so tests and the demo can find, stop and start it.
//
//   ZuRa program.exe [--marker=FILE] [--folder-marker=FILE] [--exit-after=MILLISECONDS]
//                    [--ignore-close]
//
// When it starts it appends one line, its own full path, to the marker file named by --marker or,
// when it is started without arguments (as the updater starts it), by the environment variable
// ZURA_PROGRAM_MARKER; likewise its current folder to --folder-marker or ZURA_PROGRAM_FOLDER_MARKER.
// A close request (the close message to its window; SIGTERM on POSIX) ends it, unless
// --ignore-close or ZURA_PROGRAM_IGNORE_CLOSE=1 says to go on as a program with unsaved work might.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/close_request.h"
#include "platform/proc.h"

namespace {

std::optional<std::string> OptionValue(std::string_view argument, std::string_view name) {
  if (!argument.starts_with(name)) return std::nullopt;
  return std::string(argument.substr(name.size()));
}

std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void AppendLine(const std::string& file, const std::string& line) {
  if (!file.empty()) std::ofstream(file, std::ios::app) << line << "\n";
}

// UTF-8, whatever the system's code page.
std::string CurrentFolder() {
  const std::u8string folder = std::filesystem::current_path().u8string();
  return std::string(folder.begin(), folder.end());
}

}  // namespace

int main(int argc, char** argv) {
  std::string marker = FromEnvironment("ZURA_PROGRAM_MARKER");
  std::string folderMarker = FromEnvironment("ZURA_PROGRAM_FOLDER_MARKER");
  bool ignoreClose = FromEnvironment("ZURA_PROGRAM_IGNORE_CLOSE") == "1";
  std::optional<long> exitAfterMs;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (auto value = OptionValue(argument, "--marker=")) marker = *value;
    if (auto value = OptionValue(argument, "--folder-marker=")) folderMarker = *value;
    if (auto value = OptionValue(argument, "--exit-after=")) exitAfterMs = std::stol(*value);
    if (argument == "--ignore-close") ignoreClose = true;
  }

  // Listening before the marks are written: whoever waits for a mark may ask it to close at once.
  zura::platform::CloseRequests closeRequests;
  AppendLine(marker, zura::platform::CurrentExecutablePath());
  AppendLine(folderMarker, CurrentFolder());

  const auto start = std::chrono::steady_clock::now();
  while (!exitAfterMs || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(*exitAfterMs)) {
    if (closeRequests.Wait(std::chrono::milliseconds(50)) && !ignoreClose) break;
  }
  return 0;
}
