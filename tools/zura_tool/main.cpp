// zura-tool: the vendor's and the developers' command line around the updater (checking a package,
// making a token block, ...). Exit code 2 for a usage error, otherwise as the subcommand says.

#include <cstdio>
#include <exception>
#include <string>

#include "tools/zura_tool/commands.h"

namespace {

void PrintUsage() {
  std::fprintf(stderr, "usage: zura-tool COMMAND [ARGUMENTS]\n");
  for (const zura::tool::Command& command : zura::tool::Commands()) {
    std::fprintf(stderr, "  zura-tool %s %s\n", command.name, command.usage);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage();
    return 2;
  }
  const std::string name = argv[1];
  for (const zura::tool::Command& command : zura::tool::Commands()) {
    if (name != command.name) continue;
    try {
      return command.run(zura::tool::Arguments(argv + 2, argv + argc));
    } catch (const std::exception& error) {
      std::fprintf(stderr, "zura-tool %s: %s\n", command.name, error.what());
      return 2;
    }
  }
  PrintUsage();
  return 2;
}
