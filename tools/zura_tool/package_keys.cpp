// The vendor's signing commands: a key pair for the packages, the signature of a package, and its
// check, as the updater makes it.
//
//   zura-tool keygen --out FILE             new private key in FILE (owner only); the public key,
//                                            the value of ZURA_PACKAGE_PUBLIC_KEY, is the last line
//   zura-tool sign PACKAGE --key FILE [--version V]
//                                            signs the package for the release "ZuRa program V.zip"
//                                            names; adds or replaces its manifest and signature
//   zura-tool verify PACKAGE --pubkey KEY [--version V]
//                                            exit 0 only for a good signature made by that key for
//                                            that release, and every entry's content as its
//                                            manifest lists it; prints the release it was signed for
//
// Exit codes: 0 done, 1 refused or failed (with the reason on stderr), 2 usage error.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/signature.h"
#include "tools/zura_tool/commands.h"
#include "update/package/package_contents.h"
#include "update/package/package_signature.h"
#include "update/package/signed_package.h"
#include "update/check/version_text.h"
#include "zip/archive_source.h"

namespace zura::tool {

namespace {

constexpr char kKeyFileHeader[] =
    "# ZuRa Updater package signing key (ECDSA P-256).\n"
    "# Keep it secret: whoever holds this file can sign updates that the updater installs.\n";

// One positional argument, one required option and optional ones, each given as "--name VALUE" or
// "--name=VALUE".
struct ParsedArguments {
  std::optional<std::string> positional;
  std::map<std::string, std::string> options;

  const std::string& Required(const std::string& name) const { return options.at(name); }
  std::optional<std::string> Optional(const std::string& name) const {
    const auto found = options.find(name);
    return found == options.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
};

std::optional<ParsedArguments> Parse(const char* command, const Arguments& arguments, const std::string& required,
                                     bool wantsPositional, const std::vector<std::string>& optional = {}) {
  ParsedArguments parsed;
  std::vector<std::string> names = optional;
  names.push_back(required);
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const auto option = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
      return argument == name || argument.rfind(name + "=", 0) == 0;
    });
    if (option != names.end() && !parsed.options.contains(*option)) {
      if (argument == *option) {
        if (i + 1 >= arguments.size()) break;
        parsed.options[*option] = arguments[++i];
      } else {
        parsed.options[*option] = argument.substr(option->size() + 1);
      }
    } else if (wantsPositional && !parsed.positional && (argument.empty() || argument[0] != '-')) {
      parsed.positional = argument;
    } else {
      std::fprintf(stderr, "zura-tool %s: unexpected argument %s\n", command, argument.c_str());
      return std::nullopt;
    }
  }
  const auto given = parsed.options.find(required);
  if (given == parsed.options.end() || given->second.empty() || (wantsPositional && !parsed.positional)) {
    std::fprintf(stderr, "zura-tool %s: missing %s%s\n", command, wantsPositional ? "PACKAGE or " : "",
                 required.c_str());
    return std::nullopt;
  }
  return parsed;
}

std::string FileNameOf(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

// The release a package is signed for, or checked against: the version its file name carries in
// the release naming, or the one given with --version. Both given must agree, so that a package is
// never signed for a version other than the name it is uploaded under says. Throws
// std::runtime_error with the reason.
update::PackageRelease ReleaseOf(const std::string& packagePath, const std::optional<std::string>& givenVersion) {
  const std::string name = FileNameOf(packagePath);
  const std::optional<std::string> named = ReleaseVersionOfPackageName(name);
  if (givenVersion && !IsReleaseVersion(*givenVersion)) {
    throw std::runtime_error("--version " + *givenVersion +
                             " is not a release version: digits, one point and digits, as the updater reads it back "
                             "from \"" +
                             ReleasePackageName(*givenVersion) + "\"");
  }
  if (named && givenVersion && *named != *givenVersion) {
    throw std::runtime_error("the file name \"" + name + "\" carries version " + *named + ", not " + *givenVersion);
  }
  if (!named && !givenVersion) {
    throw std::runtime_error("\"" + name +
                             "\" is not named as a release (\"ZuRa program 1.25.zip\": a version of digits, one "
                             "point and digits that the updater reads back whole); rename it or give --version");
  }
  return {std::string(update::kPackageProduct), givenVersion ? *givenVersion : *named};
}

}  // namespace

int RunKeygen(const Arguments& arguments) {
  const std::optional<ParsedArguments> parsed = Parse("keygen", arguments, "--out", false);
  if (!parsed) return 2;
  const std::string& keyFile = parsed->Required("--out");
  const platform::EcdsaP256KeyPair key = platform::GenerateEcdsaP256KeyPair();
  try {
    platform::WriteNewPrivateFile(keyFile, update::FormatPackageSigningKey(key, kKeyFileHeader));
  } catch (const platform::FileError& error) {
    std::fprintf(stderr, "zura-tool keygen: %s (an existing key file is never replaced)\n", error.what());
    return 1;
  }
  std::printf("Wrote the private signing key to %s, readable by its owner only. Keep it secret.\n", keyFile.c_str());
  std::printf("Key id %s. The public key, the value of ZURA_PACKAGE_PUBLIC_KEY:\n",
              update::PackageKeyId(key.publicPoint).c_str());
  std::printf("%s\n", update::FormatPackagePublicKey(key.publicPoint).c_str());
  return 0;
}

int RunSign(const Arguments& arguments) {
  const std::optional<ParsedArguments> parsed = Parse("sign", arguments, "--key", true, {"--version"});
  if (!parsed) return 2;
  try {
    const update::PackageRelease release = ReleaseOf(*parsed->positional, parsed->Optional("--version"));
    const std::string& keyFile = parsed->Required("--key");
    const std::optional<std::string> text = platform::ReadFileIfExists(keyFile);
    if (!text) throw std::runtime_error("the key file " + keyFile + " does not exist");
    const std::optional<platform::EcdsaP256KeyPair> key = update::ParsePackageSigningKey(*text);
    if (!key) throw std::runtime_error(keyFile + " is not a package signing key made by zura-tool keygen");
    update::SignPackage(*parsed->positional, *key, release);
    std::printf("Signed %s for %s %s with key id %s.\n", parsed->positional->c_str(), release.product.c_str(),
                release.version.c_str(), update::PackageKeyId(key->publicPoint).c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zura-tool sign: %s\n", error.what());
    return 1;
  }
}

int RunVerify(const Arguments& arguments) {
  const std::optional<ParsedArguments> parsed = Parse("verify", arguments, "--pubkey", true, {"--version"});
  if (!parsed) return 2;
  const std::string& publicKey = parsed->Required("--pubkey");
  if (!update::ParsePackagePublicKey(publicKey)) {
    std::fprintf(stderr, "zura-tool verify: the public key is not in the form zura-tool keygen prints\n");
    return 2;
  }
  const std::string& package = *parsed->positional;
  try {
    const zip::FileSource source(platform::ReadOnlyFile::OpenExisting(package));
    const update::SignedPackage signedPackage = update::CheckSignedPackage(source, package, publicKey);
    const update::PackageRelease& release = signedPackage.release;
    std::printf("%s: signed for %s %s by key id %s.\n", package.c_str(), release.product.c_str(),
                release.version.c_str(), update::PackageKeyId(*update::ParsePackagePublicKey(publicKey)).c_str());
    // The updater takes the version from the name the package is listed under.
    const update::PackageRelease expected = ReleaseOf(package, parsed->Optional("--version"));
    if (release.product != expected.product)
      throw update::PackageSignatureError(update::SignatureProblem::OtherProduct);
    if (release.version != expected.version)
      throw update::PackageSignatureError(update::SignatureProblem::OtherRelease);
    // The updater finds a damaged entry only as it unpacks it; the vendor should before uploading.
    const std::vector<update::ContentProblem> problems = update::CheckPackageContents(source, signedPackage);
    for (const update::ContentProblem& problem : problems) {
      std::fprintf(stderr, "zura-tool verify: %s: the entry \"%s\" does not match the manifest: %s\n", package.c_str(),
                   problem.name.c_str(), problem.reason.c_str());
    }
    if (!problems.empty()) return 1;
    std::printf("%s: every entry's content is the one its manifest lists.\n", package.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zura-tool verify: %s: %s\n", package.c_str(), error.what());
    return 1;
  }
  std::printf("%s: good signature for the release it is named as.\n", package.c_str());
  return 0;
}

}  // namespace zura::tool
