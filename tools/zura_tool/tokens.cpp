// zura-tool tokens: turns plain tokens into a provisioned TOKENS block in our persisted form, so a
// deployment can make its own block for ZURA_TOKENS_FILE.
//
//   zura-tool tokens [--output=FILE] [ACCESS_TOKEN [REFRESH_TOKEN]]
//
// Without token arguments the tokens are read from standard input as KEY=value lines (the block's
// key names; empty lines and lines starting with "#" or ";" are skipped), which keeps them out of
// the process list and the shell's history. The block goes to FILE, or to standard output.
// With --authorize the tokens come from a sign-in in the browser instead (tokens_authorize.cpp).

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include "platform/file.h"
#include "storage/token_block.h"
#include "tools/zura_tool/commands.h"
#include "tools/zura_tool/tokens_authorize.h"

namespace zura::tool {

namespace {

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

storage::TTokenValues ReadTokenLines(std::istream& in) {
  storage::TTokenValues values;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const size_t equals = line.find('=');
    const std::string key = Trim(line.substr(0, equals));
    bool known = false;
    for (const storage::TokenKey& tokenKey : storage::kTokenKeys) {
      if (equals != std::string::npos && key == tokenKey.name) {
        values.*tokenKey.value = Trim(line.substr(equals + 1));
        known = true;
      }
    }
    if (!known) throw std::invalid_argument("line " + std::to_string(number) + ": expected KEY=value with a token key");
  }
  return values;
}

}  // namespace

int RunTokens(const Arguments& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--authorize") return RunTokensAuthorize(arguments);
  }
  std::string output;
  std::vector<std::string> tokens;
  for (const std::string& argument : arguments) {
    if (argument.rfind("--output=", 0) == 0) {
      output = argument.substr(9);
    } else if (argument.rfind("-", 0) == 0 && argument.size() > 1) {
      std::fprintf(stderr, "zura-tool tokens: unknown option %s\n", argument.c_str());
      return 2;
    } else {
      tokens.push_back(argument);
    }
  }
  if (tokens.size() > 2) {
    std::fprintf(stderr, "zura-tool tokens: at most ACCESS_TOKEN and REFRESH_TOKEN\n");
    return 2;
  }

  storage::TTokenValues values;
  if (tokens.empty()) {
    try {
      values = ReadTokenLines(std::cin);
    } catch (const std::invalid_argument& error) {
      std::fprintf(stderr, "zura-tool tokens: %s\n", error.what());
      return 2;
    }
  } else {
    values.AccessToken = tokens[0];
    if (tokens.size() > 1) values.RefreshToken = tokens[1];
  }

  const std::string block = storage::MakeTokenBlock(values);
  if (output.empty()) {
    std::fwrite(block.data(), 1, block.size(), stdout);
  } else {
    platform::WriteFileReplacing(output, block, platform::FileAccess::OwnerOnly);
  }
  return 0;
}

}  // namespace zura::tool
