#include "tools/zura_tool/commands.h"

namespace zura::tool {

// Add a subcommand here with its run function, declared beside it.
const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"tokens", "[--output=FILE] [ACCESS_TOKEN [REFRESH_TOKEN]]  (no tokens: KEY=value lines on stdin)", RunTokens},
      {"unpack", "[--password=P] [--on-error=ignore|abort] ARCHIVE FOLDER", RunUnpack},
  };
  return commands;
}

}  // namespace zura::tool
