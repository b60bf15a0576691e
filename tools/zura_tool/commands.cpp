#include "tools/zura_tool/commands.h"

namespace zura::tool {

// Add a subcommand here with its run function, declared beside it.
const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"keygen", "--out FILE  (new package signing key; prints the public key as the last line)", RunKeygen},
      {"sign",
       "PACKAGE --key FILE [--version V]  (signs the package for the release its name \"ZuRa program V.zip\"\n"
       "                   carries, or for V; adds or replaces the package's manifest and signature)",
       RunSign},
      {"verify",
       "PACKAGE --pubkey KEY [--version V]  (exit 0 only for a good signature by that key for the release\n"
       "                   the package's name carries, or V, and every entry as its manifest lists it;\n"
       "                   prints the signed product and version)",
       RunVerify},
      {"tokens",
       "[--output=FILE] [ACCESS_TOKEN [REFRESH_TOKEN]]  (no tokens: KEY=value lines on stdin)\n"
       "  zura-tool tokens --authorize --app-key=KEY [--no-browser] [--output=FILE] [--timeout=SECONDS]\n"
       "                   [--auth-url=URL] [--api-url=URL] [--redirect-url=URL]  (signs in once in the browser,\n"
       "                   with PKCE: no app secret is needed, and none is needed to renew the tokens)",
       RunTokens},
      {"unpack", "[--password=P] [--on-error=ignore|abort] [--flush-batch] ARCHIVE FOLDER", RunUnpack},
  };
  return commands;
}

}  // namespace zura::tool
