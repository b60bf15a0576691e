// zura-tool tokens --authorize: signs in to the service once, in the browser, the way the updater's
// own sign-in does, and writes the TOKENS block of the tokens it was given, so a vendor makes the
// block to ship without copying tokens by hand.
//
//   zura-tool tokens --authorize --app-key=K [--no-browser] [--output=FILE] [--timeout=SECONDS]
//                    [--auth-url=URL] [--api-url=URL] [--redirect-url=URL]
//
// No app secret: PKCE proves the sign-in's client, and the refresh token of such a sign-in is
// renewed with the app's key alone, so the updater that ships the block needs no secret either.
// The addresses default to the build's deployment settings.
//
// Exit codes: 0 done, 1 refused or failed (the reason on stderr, never a token), 2 usage error.

#include "tools/zura_tool/tokens_authorize.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "platform/browser.h"
#include "platform/file.h"
#include "platform/http_url.h"
#include "storage/adv_dropbox.h"
#include "storage/deployment_settings.h"
#include "storage/pkce_sign_in.h"
#include "storage/token_block.h"

namespace zura::tool {

namespace {

// Read by older versions of this tool; now only named, so that whoever still sets it learns why
// nothing reads it.
constexpr const char* kSecretVariable = "ZURA_APP_SECRET";
constexpr int kDefaultTimeoutSeconds = 5 * 60;
constexpr auto kPollInterval = std::chrono::milliseconds(50);

struct Options {
  std::string appKey;
  std::string authUrl;
  std::string apiUrl;
  std::string redirectUrl;
  std::string output;
  bool openBrowser = true;
  int timeoutSeconds = kDefaultTimeoutSeconds;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "zura-tool tokens: %s\n", message.c_str());
  return 2;
}

std::optional<int> SecondsOf(const std::string& text) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int seconds = std::stoi(text);
  return seconds > 0 ? std::optional<int>(seconds) : std::nullopt;
}

// The options, or the exit code of a usage error (with its message written).
std::variant<Options, int> Parse(const Arguments& arguments) {
  Options options;
  const storage::TServiceEndpoints endpoints = storage::LoadServiceEndpoints();
  options.authUrl = endpoints.Auth;
  options.apiUrl = endpoints.Api;
  options.redirectUrl = storage::LoadRedirectUrl();

  for (const std::string& argument : arguments) {
    const size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : argument.substr(equals + 1);
    const bool hasValue = equals != std::string::npos;
    if (argument == "--authorize") {
      continue;
    } else if (argument == "--no-browser") {
      options.openBrowser = false;
    } else if (name == "--app-key" && hasValue) {
      options.appKey = value;
    } else if (name == "--app-secret") {
      return UsageError(
          "the sign-in needs no app secret: PKCE stands in for it (and a secret on the command line "
          "would stay in the process list and the shell's history)");
    } else if (name == "--auth-url" && hasValue) {
      options.authUrl = value;
    } else if (name == "--api-url" && hasValue) {
      options.apiUrl = value;
    } else if (name == "--redirect-url" && hasValue) {
      options.redirectUrl = value;
    } else if (name == "--output" && hasValue && !value.empty()) {
      options.output = value;
    } else if (name == "--timeout" && hasValue) {
      const std::optional<int> seconds = SecondsOf(value);
      if (!seconds) return UsageError("--timeout wants a number of seconds, not " + value);
      options.timeoutSeconds = *seconds;
    } else {
      return UsageError("--authorize takes no argument " + argument);
    }
  }
  if (options.appKey.empty()) return UsageError("--authorize needs --app-key=KEY, the app's key with the service");
  for (const auto& [option, url] : {std::pair{"--auth-url", &options.authUrl}, std::pair{"--api-url", &options.apiUrl},
                                    std::pair{"--redirect-url", &options.redirectUrl}}) {
    std::string whyNot;
    const std::optional<platform::http::Url> parsed = platform::http::ParseUrl(*url, &whyNot);
    if (!parsed) return UsageError(std::string(option) + ": " + whyNot);
    if (url == &options.redirectUrl && (parsed->scheme != "http" || !parsed->IsLoopback())) {
      return UsageError("--redirect-url must be a plain http address on 127.0.0.1, as registered with the service");
    }
  }
  return options;
}

// Ctrl+C ends the wait for the browser, not the process, so the port is given back in order and the
// reason said.
std::atomic<bool> interrupted{false};
extern "C" void OnInterrupt(int) { interrupted = true; }

class InterruptCatcher {
 public:
  InterruptCatcher() : previous_(std::signal(SIGINT, OnInterrupt)) {}
  ~InterruptCatcher() { std::signal(SIGINT, previous_); }
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;

 private:
  void (*previous_)(int);
};

// Waits for the browser to come back; raises when it does not.
void WaitForRedirect(storage::PkceSignIn& signIn, int timeoutSeconds) {
  const InterruptCatcher catcher;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (!signIn.Poll()) {
    if (interrupted) throw std::runtime_error("the sign-in was cancelled");
    if (std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error("no sign-in came back within " + std::to_string(timeoutSeconds) + " s");
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

// The sign-in's tokens as the block to ship; raises when the sign-in does not give them.
std::string SignIn(const Options& options) {
  storage::PkceSignIn signIn(options.authUrl, options.appKey, options.redirectUrl);
  std::fprintf(stderr,
               "Sign in to Dropbox at this address and allow the app access (waiting up to %d s; Ctrl+C cancels):\n"
               "%s\n",
               options.timeoutSeconds, signIn.Address().c_str());
  if (options.openBrowser && !platform::OpenInBrowser(signIn.Address())) {
    std::fprintf(stderr, "No web browser could be started here; open the address in one yourself.\n");
  }
  std::fflush(stderr);
  WaitForRedirect(signIn, options.timeoutSeconds);
  signIn.StopListening();
  if (signIn.Code().empty()) {
    throw std::runtime_error("the sign-in was refused" +
                             (signIn.Refusal().empty() ? "" : " (" + signIn.Refusal() + ")"));
  }

  storage::TAdvDropBox client;
  client.Endpoints = {options.apiUrl, std::string(), options.authUrl};
  client.App = {options.appKey, std::string()};
  client.Agent = "zura-tool";
  client.Sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  client.RedeemSignInCode(signIn);
  // A shipped block outlives its access token by far; without a refresh token it is worth nothing.
  if (client.Tokens.RefreshToken.empty()) throw std::runtime_error("the service gave no refresh token");

  storage::TTokenValues values;
  values.AccessToken = client.Tokens.AccessToken;
  values.RefreshToken = client.Tokens.RefreshToken;
  return storage::MakeTokenBlock(values);
}

}  // namespace

int RunTokensAuthorize(const Arguments& arguments) {
  std::variant<Options, int> parsed = Parse(arguments);
  if (const int* exitCode = std::get_if<int>(&parsed)) return *exitCode;
  const Options& options = std::get<Options>(parsed);
  try {
    if (const char* secret = std::getenv(kSecretVariable); secret != nullptr && *secret != '\0') {
      std::fprintf(stderr, "zura-tool tokens: %s is not used: the sign-in needs no app secret.\n", kSecretVariable);
    }
    const std::string block = SignIn(options);
    if (options.output.empty()) {
      if (std::fwrite(block.data(), 1, block.size(), stdout) != block.size() || std::fflush(stdout) != 0) {
        throw std::runtime_error("cannot write the block to standard output");
      }
    } else {
      platform::WriteFileReplacing(options.output, block, platform::FileAccess::OwnerOnly);
      std::fprintf(stderr, "Signed in; wrote the TOKENS block to %s.\n", options.output.c_str());
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zura-tool tokens: %s\n", error.what());
    return 1;
  }
}

}  // namespace zura::tool
