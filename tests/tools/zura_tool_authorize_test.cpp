// zura-tool tokens --authorize against the storage stand-in over real HTTP, with a scripted browser
// that follows the sign-in address the tool prints and then the redirect it is sent to.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/http.h"
#include "platform/loopback_listener.h"
#include "storage/adv_dropbox.h"
#include "storage/client_configuration.h"
#include "storage/token_block.h"
#include "tests/support/scripted_browser.h"
#include "tests/support/standin_session.h"
#include "tests/support/test_support.h"

namespace zura::storage {
namespace {

namespace http = platform::http;
using test::TempFolder;

// The key and secret reappear in the tests: Arguments() and UpdaterClient() sign in with app-key,
// and app-secret is the value put into the environment to check that the tool does not print it.
constexpr const char* kStandinSettings =
    R"({"access_token": "shipped-token", "refresh_token": "shipped-refresh", "app_key": "app-key",
        "app_secret": "app-secret"})";

using test::Browse;
using test::BrowserVisit;
using test::FreePort;
using test::Get;

// Built by appending: GCC 12 warns wrongly (-Wrestrict) about "\"" + text + "\"" at -O3.
std::string Quoted(const std::string& text) {
  // Single quotes make the shell take spaces and other special characters literally. The text
  // itself must hold no single quote, since that would end the quoting early.
  std::string quoted = "'";
  quoted += text;
  quoted += '\'';
  return quoted;
}

// One run of the tool in the background, its standard output and error kept in files.
class ToolRun {
 public:
  // The arguments go into the command unquoted, so the shell splits them at spaces, and callers
  // quote paths themselves. Runs in one folder share the two output files; removing them first
  // keeps WaitForLine from finding a line of the previous run.
  ToolRun(const TempFolder& folder, const std::string& arguments)
      : out_(folder.Path() / "stdout"), err_(folder.Path() / "stderr") {
    test::fs::remove(out_);
    test::fs::remove(err_);
    std::string command = Quoted((test::ProgramsFolder() / "zura-tool").string());
    command += " tokens ";
    command += arguments;
    command += " >" + Quoted(out_.string()) + " 2>" + Quoted(err_.string());
    // std::system blocks until the tool ends, so it runs on its own thread while the test plays
    // the browser. The command is captured by copy because the local is gone once the constructor
    // returns.
    thread_ = std::thread([this, command] {
      const int status = std::system(command.c_str());
      // Anything but a normal exit becomes -1, which matches none of the exit codes the tests
      // expect (0, 1 and 2).
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    });
  }
  // A failed ASSERT leaves the test before Finish is called. Destroying a std::thread that is
  // still joinable would terminate the whole test program, so the join is made up for here.
  ~ToolRun() {
    if (thread_.joinable()) thread_.join();
  }
  // The thread writes through this, so the object has to stay where it was built.
  ToolRun(const ToolRun&) = delete;
  ToolRun& operator=(const ToolRun&) = delete;

  // The line of standard error that starts with prefix, once the tool has printed it.
  std::string WaitForLine(const std::string& prefix) {
    // Stays empty when the line does not turn up in time; callers assert that it is not empty
    // before using it.
    std::string line;
    test::WaitFor(
        [&] {
          const std::string text = Err();
          const size_t at = text.find("\n" + prefix);
          if (at == std::string::npos) return false;
          const size_t end = text.find('\n', at + 1);
          // The file is read while the tool is still writing. Without the closing newline the line
          // may be cut short, so the next poll looks again.
          if (end == std::string::npos) return false;
          line = text.substr(at + 1, end - at - 1);
          return true;
        },
        std::chrono::seconds(20));
    return line;
  }

  // Call this once per run, as a thread can be joined only once. The join also makes the thread's
  // write to exitCode_ visible here.
  int Finish() {
    thread_.join();
    return exitCode_;
  }
  std::string Out() const { return test::fs::exists(out_) ? test::ReadFile(out_) : std::string(); }
  // Polling can start before the shell has created the file, so a missing file counts as empty
  // output.
  std::string Err() const { return test::fs::exists(err_) ? test::ReadFile(err_) : std::string(); }

 private:
  test::fs::path out_;
  test::fs::path err_;
  int exitCode_ = -1;
  std::thread thread_;
};

class Authorize : public testing::Test {
 protected:
  void SetUp() override {
    // The tool inherits this process's environment. A secret set in the caller's shell, or left by
    // an earlier test, would bring up the notice that one test expects only in its second round.
    unsetenv("ZURA_APP_SECRET");
    std::string whyNot;
    standin_ = test::StartStandin(kStandinSettings, &whyNot);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use standin_
    // without checking it.
    ASSERT_TRUE(standin_) << whyNot;
    // The port is picked before the tool starts, so the test knows the listener's address and can
    // call it directly or compare redirects with it.
    redirectUrl_ = "http://127.0.0.1:" + std::to_string(FreePort()) + "/authorize";
  }

  // Cases append further options to this string, some of them repeating one given here. The
  // expected "within 1 s" holds only if a later --timeout replaces the 30.
  std::string Arguments() const {
    return "--authorize --no-browser --app-key=app-key --auth-url=" + standin_->Url() +
           " --api-url=" + standin_->Url() + " --redirect-url=" + redirectUrl_ + " --timeout=30";
  }
  std::string SignInPrefix() const { return standin_->Url() + "/oauth2/authorize?"; }
  std::string OutputFile() const { return (folder_.Path() / "tokens.ini").string(); }

  // The updater's client as the product sets it up, against the stand-in, built without a secret.
  std::unique_ptr<TAdvDropBox> UpdaterClient() {
    auto client = std::make_unique<TAdvDropBox>();
    // The product's setup runs first so that the assignments below replace its values, not the
    // other way round.
    ConfigureAdvDropBox1(*client);
    client->Endpoints = {standin_->Url(), standin_->Url(), standin_->Url()};
    client->App = {"app-key", ""};
    // Waits requested through this hook return at once, so the test spends no time on them.
    client->Sleep = [](std::chrono::milliseconds) {};
    return client;
  }

  TempFolder folder_;
  std::unique_ptr<test::StandinSession> standin_;
  std::string redirectUrl_;
};

TEST_F(Authorize, OneSignInGivesTheBlockTheUpdaterSignsInWith) {
  for (const bool toFile : {false, true}) {
    SCOPED_TRACE(toFile ? "--output" : "standard output");
    test::fs::remove(OutputFile());
    // A secret left in the environment by an older habit is named as unused, and not sent.
    if (toFile) setenv("ZURA_APP_SECRET", "app-secret", 1);
    const int exchangesBefore = standin_->RequestCount("/oauth2/token");
    ToolRun run(folder_, Arguments() + (toFile ? " --output=" + Quoted(OutputFile()) : std::string()));
    const std::string address = run.WaitForLine(SignInPrefix());
    ASSERT_FALSE(address.empty()) << run.Err();
    for (const char* part : {"client_id=app-key", "response_type=code", "code_challenge_method=S256",
                             "token_access_type=offline", "&state="}) {
      EXPECT_NE(address.find(part), std::string::npos) << part;
    }

    // Someone else reaches the listener first, without the sign-in's state: that changes nothing.
    EXPECT_EQ(Get(redirectUrl_ + "?code=stolen&state=guess").status, 400);
    const BrowserVisit visit = Browse(address);
    EXPECT_EQ(visit.authorizeStatus, 302);
    // rfind with position 0 can match only at the very start, which makes this a prefix check.
    EXPECT_EQ(visit.location.rfind(redirectUrl_ + "?code=", 0), 0u) << visit.location;
    EXPECT_EQ(visit.redirectStatus, 200);
    EXPECT_NE(visit.page.find("Sign-in complete"), std::string::npos);
    // The output is read only after the tool has ended, when it is complete.
    ASSERT_EQ(run.Finish(), 0) << run.Err();

    const std::string block = toFile ? test::ReadFile(OutputFile()) : run.Out();
    if (toFile) {
      EXPECT_EQ(run.Out(), "");
    }
    const TTokenValues values = ReadTokenBlock(block, "TOKENS");
    EXPECT_EQ(values.AccessToken, standin_->IssuedAccessToken());
    // An empty token would also fail the leak checks below, because find reports an empty string
    // at position 0.
    ASSERT_FALSE(values.RefreshToken.empty());
    // Exactly what zura-tool tokens ACCESS REFRESH makes of them.
    EXPECT_EQ(block, MakeTokenBlock({values.AccessToken, "", "", "", values.RefreshToken}));
    EXPECT_EQ(run.Err().find(values.AccessToken), std::string::npos);
    EXPECT_EQ(run.Err().find(values.RefreshToken), std::string::npos);
    // The notice must appear in exactly the round that set the variable, hence the comparison with
    // toFile. It may name the variable but not show its value, which the next check covers.
    EXPECT_EQ(run.Err().find("zura-tool tokens: ZURA_APP_SECRET is not used") != std::string::npos, toFile)
        << run.Err();
    EXPECT_EQ(run.Err().find("app-secret"), std::string::npos);
    // Exactly one exchange: the stolen code sent to the listener earlier did not lead to a token
    // request.
    EXPECT_EQ(standin_->RequestCount("/oauth2/token"), exchangesBefore + 1);

    // The updater reads the block, is let in with its access token, and renews it through its
    // refresh token once that has expired, without a secret: the sign-in was a PKCE one.
    const std::unique_ptr<TAdvDropBox> client = UpdaterClient();
    client->LoadTokens(block);
    EXPECT_TRUE(client->TestTokens());
    standin_->ExpireAccessTokens();
    EXPECT_TRUE(client->TestTokens());
    // Still a single renewal after two TestTokens calls, so the first one got by with the access
    // token from the block.
    EXPECT_EQ(standin_->RequestCount("/oauth2/token"), exchangesBefore + 2);
    EXPECT_NE(client->Tokens.AccessToken, values.AccessToken);
  }
}

TEST_F(Authorize, ARefusedFailedOrAbandonedSignInExitsOneAndWritesNothing) {
  struct Case {
    const char* name;
    const char* standinSettings;
    // Starts with a space when not empty, because it is appended directly to the command line.
    const char* moreArguments;
    bool browse;
    const char* message;
  };
  const Case cases[] = {
      {"refused in the browser", R"({"faults": {"deny_sign_in": true}})", "", true,
       "the sign-in was refused (access_denied)"},
      {"code exchange refused", R"({"faults": {"reject_tokens": true}})", "", true,
       "the service refused the code exchange (status 400, invalid_grant)"},
      {"nobody signs in", "{}", " --timeout=1", false, "no sign-in came back within 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin_->Apply(R"({"faults": {"deny_sign_in": false, "reject_tokens": false}})");
    standin_->Apply(c.standinSettings);
    ToolRun run(folder_, Arguments() + " --output=" + Quoted(OutputFile()) + c.moreArguments);
    const std::string address = run.WaitForLine(SignInPrefix());
    ASSERT_FALSE(address.empty()) << run.Err();
    if (c.browse) {
      // The browser gets a normal page even when the sign-in fails, unlike the 400 for a wrong
      // state; the failure shows in the exit code and on standard error.
      EXPECT_EQ(Browse(address).redirectStatus, 200);
    }
    EXPECT_EQ(run.Finish(), 1);
    // The closing newline pins the end of the message, so extra text after it fails the check too.
    EXPECT_NE(run.Err().find("zura-tool tokens: " + std::string(c.message) + "\n"), std::string::npos) << run.Err();
    EXPECT_FALSE(test::fs::exists(OutputFile()));
    EXPECT_EQ(run.Out(), "");
  }
}

TEST_F(Authorize, UsageMistakesExitTwoBeforeAnySignIn) {
  // Leaves out --app-key, so the first two cases can test a missing key and an empty one.
  const std::string withoutKey = "--authorize --no-browser --auth-url=" + standin_->Url() +
                                 " --api-url=" + standin_->Url() + " --redirect-url=" + redirectUrl_;
  const std::string cases[] = {
      withoutKey,
      withoutKey + " --app-key=",
      Arguments() + " --app-secret=s3cr3t-value",
      Arguments() + " --bogus",
      Arguments() + " sl.a-token",
      Arguments() + " --timeout=0",
      Arguments() + " --redirect-url=https://127.0.0.1:4000/authorize",
      Arguments() + " --redirect-url=http://example.com/authorize",
      Arguments() + " --auth-url=http://example.com",
  };
  for (const std::string& arguments : cases) {
    SCOPED_TRACE(arguments);
    // There is no wait for an address here: the tool has to stop by itself, without a browser
    // visit.
    ToolRun run(folder_, arguments + " --output=" + Quoted(OutputFile()));
    EXPECT_EQ(run.Finish(), 2);
    EXPECT_NE(run.Err().find("zura-tool tokens: "), std::string::npos);
    EXPECT_EQ(run.Err().find("s3cr3t"), std::string::npos) << "the secret is never echoed";
    EXPECT_EQ(run.Err().find("oauth2/authorize"), std::string::npos) << "no sign-in was started";
    EXPECT_FALSE(test::fs::exists(OutputFile()));
  }
  EXPECT_EQ(standin_->RequestCount("/oauth2/authorize"), 0);
}

}  // namespace
}  // namespace zura::storage
