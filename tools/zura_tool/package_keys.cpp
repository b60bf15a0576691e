// The vendor's signing commands: a key pair for the packages, the signature of a package, and its
// check, as the updater makes it.
//
//   zura-tool keygen --out FILE             new private key in FILE (owner only); the public key,
//                                            the value of ZURA_PACKAGE_PUBLIC_KEY, is the last line
//   zura-tool sign PACKAGE --key FILE       adds or replaces the package's signature comment
//   zura-tool verify PACKAGE --pubkey KEY   exit 0 only for a good signature made by that key
//
// Exit codes: 0 done, 1 refused or failed (with the reason on stderr), 2 usage error.

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/signature.h"
#include "tools/zura_tool/commands.h"
#include "update/package_signature.h"

namespace zura::tool {

namespace {

constexpr char kKeyFileHeader[] =
    "# ZuRa Updater package signing key (ECDSA P-256).\n"
    "# Keep it secret: whoever holds this file can sign updates that the updater installs.\n";

// One positional argument and one option given as "--name VALUE" or "--name=VALUE".
struct ParsedArguments {
  std::optional<std::string> positional;
  std::optional<std::string> option;
};

std::optional<ParsedArguments> Parse(const char* command, const Arguments& arguments, const std::string& optionName,
                                     bool wantsPositional) {
  ParsedArguments parsed;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == optionName && i + 1 < arguments.size() && !parsed.option) {
      parsed.option = arguments[++i];
    } else if (argument.rfind(optionName + "=", 0) == 0 && !parsed.option) {
      parsed.option = argument.substr(optionName.size() + 1);
    } else if (wantsPositional && !parsed.positional && (argument.empty() || argument[0] != '-')) {
      parsed.positional = argument;
    } else {
      std::fprintf(stderr, "zura-tool %s: unexpected argument %s\n", command, argument.c_str());
      return std::nullopt;
    }
  }
  if (!parsed.option || parsed.option->empty() || (wantsPositional && !parsed.positional)) {
    std::fprintf(stderr, "zura-tool %s: missing %s%s\n", command, wantsPositional ? "PACKAGE or " : "",
                 optionName.c_str());
    return std::nullopt;
  }
  return parsed;
}

}  // namespace

int RunKeygen(const Arguments& arguments) {
  const std::optional<ParsedArguments> parsed = Parse("keygen", arguments, "--out", false);
  if (!parsed) return 2;
  const platform::EcdsaP256KeyPair key = platform::GenerateEcdsaP256KeyPair();
  try {
    platform::WriteNewPrivateFile(*parsed->option, update::FormatPackageSigningKey(key, kKeyFileHeader));
  } catch (const platform::FileError& error) {
    std::fprintf(stderr, "zura-tool keygen: %s (an existing key file is never replaced)\n", error.what());
    return 1;
  }
  std::printf("Wrote the private signing key to %s, readable by its owner only. Keep it secret.\n",
              parsed->option->c_str());
  std::printf("Key id %s. The public key, the value of ZURA_PACKAGE_PUBLIC_KEY:\n",
              update::PackageKeyId(key.publicPoint).c_str());
  std::printf("%s\n", update::FormatPackagePublicKey(key.publicPoint).c_str());
  return 0;
}

int RunSign(const Arguments& arguments) {
  const std::optional<ParsedArguments> parsed = Parse("sign", arguments, "--key", true);
  if (!parsed) return 2;
  try {
    const std::optional<std::string> text = platform::ReadFileIfExists(*parsed->option);
    if (!text) throw std::runtime_error("the key file " + *parsed->option + " does not exist");
    const std::optional<platform::EcdsaP256KeyPair> key = update::ParsePackageSigningKey(*text);
    if (!key) throw std::runtime_error(*parsed->option + " is not a package signing key made by zura-tool keygen");
    update::SignPackage(*parsed->positional, *key);
    std::printf("Signed %s with key id %s.\n", parsed->positional->c_str(),
                update::PackageKeyId(key->publicPoint).c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zura-tool sign: %s\n", error.what());
    return 1;
  }
}

int RunVerify(const Arguments& arguments) {
  const std::optional<ParsedArguments> parsed = Parse("verify", arguments, "--pubkey", true);
  if (!parsed) return 2;
  if (!update::ParsePackagePublicKey(*parsed->option)) {
    std::fprintf(stderr, "zura-tool verify: the public key is not in the form zura-tool keygen prints\n");
    return 2;
  }
  try {
    update::VerifyPackageSignature(*parsed->positional, *parsed->option);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zura-tool verify: %s: %s\n", parsed->positional->c_str(), error.what());
    return 1;
  }
  std::printf("%s: good signature by key id %s.\n", parsed->positional->c_str(),
              update::PackageKeyId(*update::ParsePackagePublicKey(*parsed->option)).c_str());
  return 0;
}

}  // namespace zura::tool
