#pragma once
// The subcommands of zura-tool, one source file each. Each takes the arguments after its own name
// and returns the process exit code.

#include <string>
#include <vector>

namespace zura::tool {

using Arguments = std::vector<std::string>;

struct Command {
  const char* name;
  const char* usage;  // the arguments after the name; further forms on lines of their own
  int (*run)(const Arguments& arguments);
};

int RunTokens(const Arguments& arguments);
int RunKeygen(const Arguments& arguments);
int RunSign(const Arguments& arguments);
int RunVerify(const Arguments& arguments);

// Every subcommand, in the order the help lists them.
const std::vector<Command>& Commands();

int RunUnpack(const Arguments& arguments);  // unpack.cpp

}  // namespace zura::tool
