#include "tools/zura_tool/commands.h"

namespace zura::tool {

// Add a subcommand here with its run function, declared beside it.
const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"unpack", "[--password=P] [--on-error=ignore|abort] ARCHIVE FOLDER", RunUnpack},
  };
  return commands;
}

}  // namespace zura::tool
