// A stand-in for the managed program "ZuRa program.exe": it runs until it is ended, so tests and
// the demo can find, stop and start it by name.
//
//   ZuRa program.exe [--marker=FILE] [--exit-after=MILLISECONDS]
//
// When it starts it appends one line, its own full path, to the marker file named by --marker or,
// when it is started without arguments (as the updater starts it), by the environment variable
// ZURA_PROGRAM_MARKER.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/proc.h"

namespace {

std::optional<std::string> OptionValue(std::string_view argument, std::string_view name) {
  if (!argument.starts_with(name)) return std::nullopt;
  return std::string(argument.substr(name.size()));
}

}  // namespace

int main(int argc, char** argv) {
  std::string marker;
  if (const char* fromEnvironment = std::getenv("ZURA_PROGRAM_MARKER")) marker = fromEnvironment;
  std::optional<long> exitAfterMs;
  for (int i = 1; i < argc; ++i) {
    if (auto value = OptionValue(argv[i], "--marker=")) marker = *value;
    if (auto value = OptionValue(argv[i], "--exit-after=")) exitAfterMs = std::stol(*value);
  }

  if (!marker.empty()) {
    std::ofstream(marker, std::ios::app) << zura::platform::CurrentExecutablePath() << "\n";
  }

  const auto start = std::chrono::steady_clock::now();
  while (!exitAfterMs || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(*exitAfterMs)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}
