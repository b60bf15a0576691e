#pragma once
// zura-tool tokens --authorize (tokens_authorize.cpp): the token block from one sign-in in the
// browser. RunTokens hands it every argument when --authorize is among them.

#include "tools/zura_tool/commands.h"

namespace zura::tool {

int RunTokensAuthorize(const Arguments& arguments);

}  // namespace zura::tool
