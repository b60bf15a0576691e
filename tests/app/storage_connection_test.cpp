// The connect step on the headless toolkit against the storage stand-in over real HTTP: the
// provisioned tokens, the token test and its renewal, the root listing, the failures, and the
// interactive sign-in with a scripted browser that follows the sign-in address back to our
// listener.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/form_update_host.h"
#include "app/main_form.h"
#include "platform/proc.h"
#include "tests/zip/zip_builder.h"
#include "update/transaction/install_names.h"
#include "update/check_and_install.h"
#include "update/status_texts.h"
#include "platform/crypto.h"
#include "platform/headless/headless_ui.h"
#include "platform/http.h"
#include "platform/loopback_listener.h"
#include "platform/ui/cursor.h"
#include "storage/deployment_settings.h"
#include "storage/token_block.h"
#include "tests/support/standin_session.h"
#include "tests/support/scripted_browser.h"
#include "tests/support/test_support.h"
#include "util/binary_text.h"
#include "util/ini_file.h"

namespace zura {
namespace {

namespace headless = platform::headless;
namespace http = platform::http;
using Action = headless::SignInWindowAction;
using storage::TTokenValues;

constexpr const char* kStandinSettings =
    R"({"access_token": "good-token", "refresh_token": "refresh-1", "app_key": "app-key", "app_secret": "app-secret",
        "order": ["ZuRa program 1.25.zip", "Another.zip"]})";

using test::Browse;
using test::BrowserVisit;
using test::FreePort;

class Connect : public testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", keyHome_.Path().c_str(), 1);
    // A table's next case starts afresh.
    trace_.clear();
    browserUrls_.clear();
    visit_ = {};
    tokenBlockReads_ = 0;
    test::fs::remove(test::FromCorePath(TokenFile()));
    standin_ = test::StartStandin(kStandinSettings, &whyNot_);
    ASSERT_TRUE(standin_) << whyNot_;
    standin_->PutFile("Another.zip", "another");
    standin_->PutFile("ZuRa program 1.25.zip", "package");

    headless::ResetHeadlessUi();
    FirstShow = true;
    form_ = std::make_unique<TForm4>(application_, folder_.CorePath() + "\\");
    form_->IsManagedProgramRunning = [] { return false; };
    form_->CONNECT = [this] { Connection().CONNECT(); };

    TStorageConnection& connection = Connection();
    endpoints_ = {standin_->Url(), standin_->Url(), standin_->Url()};
    redirectUrl_ = "http://127.0.0.1:" + std::to_string(FreePort()) + "/authorize";
    connection.Settings = {
        [this] { return applicationKey_; },
        [this] { return applicationSecret_; },
        [this] {
          ++tokenBlockReads_;
          return storage::MakeTokenBlock(provisioned_);
        },
        [this] { return endpoints_; },
        [this] { return redirectUrl_; },
    };
    connection.AdvDropBox1.PersistTokens.Key = TokenFile();
    connection.AdvDropBox1.Retry.FirstBackoff = std::chrono::milliseconds(1);
    connection.AdvDropBox1.OpenBrowser = [this](const std::string& url) {
      browserUrls_.push_back(url);
      return true;
    };
    connection.Trace = [this](const char* name) {
      trace_.push_back(name);
      // Between the handler's save and CONNECT's: take the first file away to see a second one.
      if (std::string(name) == "AdvDropBox1AuthFormClose" && removeTokenFileOnClose_) {
        tokenFileBeforeClose_ = test::fs::exists(test::FromCorePath(TokenFile()));
        test::fs::remove(test::FromCorePath(TokenFile()));
      }
    };
  }

  void TearDown() override {
    if (browser_.joinable()) browser_.join();
    form_.reset();
  }

  TStorageConnection& Connection() { return form_->Connection; }
  std::string TokenFile() const { return folder_.CorePath() + "\\DTOKENS.INI"; }

  // The first tick: the status becomes "Connecting..." and CONNECT runs.
  void RunConnectStep() {
    form_->Show();
    headless::AdvanceClock(500);
  }

  // The browser goes through the sign-in on its own thread, as the user's browser would, while
  // the sign-in window's loop answers it.
  void ScriptTheBrowser() {
    Connection().AdvDropBox1.OpenBrowser = [this](const std::string& url) {
      browserUrls_.push_back(url);
      browser_ = std::thread([this, url] { visit_ = Browse(url); });
      return true;
    };
    headless::SetSignInWindowHandler([](const headless::RecordedSignInWindow&) { return Action::Wait; });
  }

  std::string TokenFileValue(const char* key) {
    IniFile file(TokenFile());
    const std::optional<std::string> blob = FromBase64(file.ReadString("TOKENS", key, ""));
    if (!blob) return "<not base64>";
    return platform::UnprotectForUser(*blob).value_or("<not protected for this user>");
  }

  void ExpectStillConnecting() {
    EXPECT_EQ(form_->Status(), status::kConnecting);
    EXPECT_FALSE(form_->tmr1.Enabled());
  }

  test::TempFolder keyHome_;
  test::TempFolder folder_;
  std::string whyNot_;
  std::unique_ptr<test::StandinSession> standin_;
  TApplication application_{"Zura"};
  std::unique_ptr<TForm4> form_;

  std::string applicationKey_ = "app-key";
  std::string applicationSecret_ = "app-secret";
  TTokenValues provisioned_{"good-token", "", "", "", ""};
  storage::TServiceEndpoints endpoints_;
  std::string redirectUrl_;
  int tokenBlockReads_ = 0;
  std::vector<std::string> trace_;
  std::vector<std::string> browserUrls_;
  bool removeTokenFileOnClose_ = false;
  bool tokenFileBeforeClose_ = false;
  std::thread browser_;
  BrowserVisit visit_;
};

TEST_F(Connect, AcceptedTokensListTheRootAndMoveTheCycleOn) {
  RunConnectStep();
  EXPECT_EQ(form_->Status(), status::kConnected);
  EXPECT_TRUE(form_->tmr1.Enabled());
  EXPECT_EQ(form_->tmr1.Interval(), 500u);
  ASSERT_EQ(form_->Storage()->Drive().Count(), 2u);
  EXPECT_EQ(form_->Storage()->Drive()[0].FileName, "ZuRa program 1.25.zip");
  EXPECT_EQ(form_->Storage(), &Connection().AdvDropBox1);
  EXPECT_EQ(Connection().AdvDropBox1.App.Key, "app-key");
  EXPECT_EQ(Connection().AdvDropBox1.App.Secret, "app-secret");
  EXPECT_EQ(platform::ui::GetScreenCursor(), platform::ui::ScreenCursor::Default);
  EXPECT_FALSE(Connection().RadioGroup1.Enabled);
  EXPECT_FALSE(Connection().Authenticated);
  EXPECT_EQ(trace_, (std::vector<std::string>{"CONNECT", "DoConnect"}));
  EXPECT_TRUE(headless::RecordedSignInWindows().empty());
  EXPECT_TRUE(headless::RecordedDialogs().empty());
  // The provisioned block lives in memory only.
  EXPECT_FALSE(test::fs::exists(test::FromCorePath(TokenFile())));
  EXPECT_EQ(tokenBlockReads_, 1);
  // The next tick starts the check-and-install pass.
  EXPECT_EQ(form_->Connection.AdvDropBox1.Tokens.AccessToken, "good-token");
}

TEST_F(Connect, AnEmptyRootStillConnects) {
  standin_->Apply(R"({"faults": {"empty_root": true}})");
  RunConnectStep();
  EXPECT_EQ(form_->Status(), status::kConnected);
  EXPECT_TRUE(form_->tmr1.Enabled());
  EXPECT_EQ(form_->Storage()->Drive().Count(), 0u);
}

TEST_F(Connect, RenewsAnExpiredOrMissingAccessTokenThroughTheRefreshToken) {
  struct Case {
    const char* name;
    std::string accessToken;
  };
  for (const Case& c : {Case{"expired", "good-token"}, Case{"missing", ""}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    standin_->ExpireAccessTokens();
    provisioned_ = {c.accessToken, "", "", "", "refresh-1"};
    RunConnectStep();
    EXPECT_EQ(form_->Status(), status::kConnected);
    // refresh-1 was got with the secret: asked for with the key alone, then with the secret.
    EXPECT_EQ(standin_->RequestCount("/oauth2/token"), 2);
    EXPECT_EQ(Connection().AdvDropBox1.Tokens.AccessToken, standin_->IssuedAccessToken());
    EXPECT_EQ(form_->Storage()->Drive().Count(), 2u);
    EXPECT_TRUE(headless::RecordedSignInWindows().empty());
  }
}

TEST_F(Connect, AnEmptyKeyShowsOnlyTheMessage) {
  applicationKey_.clear();
  RunConnectStep();
  ASSERT_EQ(headless::RecordedDialogs().size(), 1u);
  const headless::RecordedDialog& box = headless::RecordedDialogs()[0];
  EXPECT_EQ(box.caption, "Zura");
  EXPECT_EQ(box.text, "Please provide a valid application ID for the Storage component");
  EXPECT_EQ(box.icon, platform::ui::DialogIcon::None);
  EXPECT_EQ(box.buttons, platform::ui::DialogButtons::Ok);
  ExpectStillConnecting();
  EXPECT_FALSE(Connection().RadioGroup1.Enabled);
  EXPECT_EQ(tokenBlockReads_, 0);
  EXPECT_EQ(standin_->RequestCount("/2/users/get_current_account"), 0);
  EXPECT_TRUE(headless::RecordedSignInWindows().empty());
  EXPECT_FALSE(test::fs::exists(test::FromCorePath(TokenFile())));
}

TEST_F(Connect, AMissingTokensResourceIsReportedAndTheCycleStops) {
  // This test program carries no resources at all.
  Connection().Settings.ProvisionedTokenBlock = &storage::LoadProvisionedTokenBlock;
  RunConnectStep();
  ASSERT_EQ(headless::RecordedDialogs().size(), 1u);
  EXPECT_EQ(headless::RecordedDialogs()[0].text, "Resource TOKENS not found.");
  EXPECT_EQ(headless::RecordedDialogs()[0].icon, platform::ui::DialogIcon::Error);
  ExpectStillConnecting();
  EXPECT_EQ(standin_->RequestCount("/2/users/get_current_account"), 0);
  headless::AdvanceClock(5000);
  EXPECT_EQ(headless::LiveWindow()->ticksRun, 1);
}

TEST_F(Connect, AnUnreachableServiceIsAnErrorAndOpensNoWindow) {
  struct Case {
    const char* name;
    bool apiReachable;
  };
  for (const Case& c : {Case{"token test", false}, Case{"sign-in", true}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(FreePort());
    if (c.apiReachable) {
      standin_->Apply(R"({"faults": {"reject_tokens": true}})");
      endpoints_.Auth = nowhere;
    } else {
      endpoints_.Api = nowhere;
    }
    RunConnectStep();
    ASSERT_EQ(headless::RecordedDialogs().size(), 1u);
    const std::string expected =
        c.apiReachable ? nowhere + "/oauth2/authorize" : nowhere + "/2/users/get_current_account";
    EXPECT_EQ(headless::RecordedDialogs()[0].text, "Cannot open URL " + expected + ".");
    EXPECT_TRUE(headless::RecordedSignInWindows().empty());
    EXPECT_TRUE(browserUrls_.empty());
    ExpectStillConnecting();
    EXPECT_EQ(platform::ui::GetScreenCursor(), platform::ui::ScreenCursor::Default);
  }
}

TEST_F(Connect, TheHourglassShowsWhileTheRootIsListedAndGoesAlsoWhenThatFails) {
  struct Case {
    const char* name;
    bool listingFails;
  };
  for (const Case& c : {Case{"listed", false}, Case{"failed", true}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    std::vector<platform::ui::ScreenCursor> listingCursors;
    storage::TAdvDropBox& client = Connection().AdvDropBox1;
    client.Transport = [&c, &listingCursors, send = client.Transport](const http::Request& request,
                                                                      const http::BodySink& sink) {
      if (request.url.find("/2/files/list_folder") != std::string::npos) {
        listingCursors.push_back(platform::ui::GetScreenCursor());
        if (c.listingFails) throw http::HttpError(http::HttpError::Kind::CannotConnect, "refused");
      } else {
        EXPECT_EQ(platform::ui::GetScreenCursor(), platform::ui::ScreenCursor::Default) << request.url;
      }
      return send(request, sink);
    };
    RunConnectStep();
    EXPECT_EQ(listingCursors, std::vector<platform::ui::ScreenCursor>{platform::ui::ScreenCursor::HourGlass});
    EXPECT_EQ(platform::ui::GetScreenCursor(), platform::ui::ScreenCursor::Default);
    if (c.listingFails) {
      ASSERT_EQ(headless::RecordedDialogs().size(), 1u);
      EXPECT_EQ(headless::RecordedDialogs()[0].text, "Cannot open URL " + standin_->Url() + "/2/files/list_folder.");
      EXPECT_EQ(trace_, std::vector<std::string>{"CONNECT"});
      ExpectStillConnecting();
    } else {
      EXPECT_EQ(form_->Status(), status::kConnected);
    }
  }
}

TEST_F(Connect, RejectedTokensOpenTheSignInWindowAndClosingItDisconnects) {
  standin_->Apply(R"({"faults": {"reject_tokens": true}})");
  // The user presses "X" on the updater window while the sign-in window is open, then closes it.
  bool pressedX = false;
  headless::SetSignInWindowHandler([&](const headless::RecordedSignInWindow&) {
    if (pressedX) return Action::Close;
    headless::PressCloseButton();
    pressedX = true;
    return Action::Wait;
  });
  RunConnectStep();

  ASSERT_EQ(headless::RecordedSignInWindows().size(), 1u);
  const headless::RecordedSignInWindow& window = headless::RecordedSignInWindows()[0];
  EXPECT_EQ(window.content.caption, "Authorize");
  EXPECT_EQ(window.content.width, 900);
  EXPECT_EQ(window.content.height, 600);
  EXPECT_EQ(window.position, (platform::ui::Point{510, 240}));
  // The updater window took no input while the sign-in window was open.
  EXPECT_FALSE(headless::EndedAtOnceWithExitCode().has_value());
  ASSERT_EQ(browserUrls_.size(), 1u);

  EXPECT_EQ(trace_, (std::vector<std::string>{"CONNECT", "AdvDropBox1AuthFormClose", "DoDisconnect"}));
  EXPECT_TRUE(Connection().RadioGroup1.Enabled);
  EXPECT_FALSE(Connection().Authenticated);
  // The values the client holds are saved, protected.
  EXPECT_EQ(TokenFileValue("ACCESS_TOKEN"), "good-token");
  EXPECT_EQ(test::ReadFile(test::FromCorePath(TokenFile())).find("good-token"), std::string::npos);
  ExpectStillConnecting();
  headless::AdvanceClock(5000);
  EXPECT_EQ(headless::LiveWindow()->ticksRun, 1);
  EXPECT_EQ(standin_->RequestCount("/oauth2/token"), 0);
}

TEST_F(Connect, TheSignInAsksForPkceAndARefreshTokenAndTheButtonOpensTheBrowserAgain) {
  provisioned_.AccessToken.clear();  // no token: the sign-in follows without any request
  int turns = 0;
  headless::SetSignInWindowHandler([&](const headless::RecordedSignInWindow&) {
    ++turns;
    return turns == 1 ? Action::PressButton : Action::Close;
  });
  RunConnectStep();
  EXPECT_EQ(standin_->RequestCount("/2/users/get_current_account"), 0);
  ASSERT_EQ(browserUrls_.size(), 2u);
  EXPECT_EQ(browserUrls_[0], browserUrls_[1]);
  const std::string& url = browserUrls_[0];
  EXPECT_EQ(url.rfind(standin_->Url() + "/oauth2/authorize?", 0), 0u) << url;
  for (const std::string part : {"client_id=app-key", "response_type=code", "code_challenge_method=S256",
                                 "token_access_type=offline", "redirect_uri=http%3A%2F%2F127.0.0.1%3A"}) {
    EXPECT_NE(url.find(part), std::string::npos) << part;
  }
  const size_t challenge = url.find("code_challenge=");
  ASSERT_NE(challenge, std::string::npos);
  EXPECT_EQ(url.find('&', challenge) - challenge - std::string("code_challenge=").size(), 43u);
  EXPECT_NE(url.find("&state="), std::string::npos);
}

TEST_F(Connect, ASignInInTheBrowserRunsTheHandlersInOrderAndSavesTwice) {
  standin_->Apply(R"({"faults": {"reject_tokens": true, "endpoint": "/2/users/get_current_account"}})");
  removeTokenFileOnClose_ = true;
  ScriptTheBrowser();
  RunConnectStep();
  browser_.join();

  EXPECT_EQ(visit_.authorizeStatus, 302);
  EXPECT_EQ(visit_.location.rfind(redirectUrl_ + "?code=", 0), 0u);
  EXPECT_EQ(visit_.redirectStatus, 200);
  EXPECT_NE(visit_.page.find("You can close this tab"), std::string::npos);

  EXPECT_EQ(trace_, (std::vector<std::string>{"CONNECT", "AdvDropBox1ReceivedAccessToken", "DoConnect",
                                              "AdvDropBox1AuthFormClose"}));
  EXPECT_TRUE(Connection().Authenticated);
  EXPECT_FALSE(Connection().RadioGroup1.Enabled);
  EXPECT_EQ(form_->Storage()->Drive().Count(), 2u);
  // Saved by the handler, then again by CONNECT.
  EXPECT_TRUE(tokenFileBeforeClose_);
  const std::string issued = standin_->IssuedAccessToken();
  ASSERT_FALSE(issued.empty());
  EXPECT_EQ(TokenFileValue("ACCESS_TOKEN"), issued);
  EXPECT_FALSE(TokenFileValue("REFRESH_TOKEN").empty());
  EXPECT_EQ(test::ReadFile(test::FromCorePath(TokenFile())).find(issued), std::string::npos);
  ExpectStillConnecting();
  headless::AdvanceClock(5000);
  EXPECT_EQ(headless::LiveWindow()->ticksRun, 1);
}

TEST_F(Connect, ARefusedGrantAFailedExchangeOrAForeignRedirectDoesNotSignIn) {
  struct Case {
    const char* name;
    const char* faults;
    int exchanges;
  };
  // A revoked app's code is refused at the exchange.
  for (const Case& c : {Case{"refused", R"({"faults": {"reject_tokens": true, "deny_sign_in": true}})", 0},
                        Case{"failed exchange", R"({"faults": {"reject_tokens": true}})", 1}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    standin_->Apply(c.faults);
    // Someone else reaches the listener first, without our state: that changes nothing.
    Connection().AdvDropBox1.OpenBrowser = [this](const std::string& url) {
      browserUrls_.push_back(url);
      browser_ = std::thread([this, url] {
        http::Request forged;
        forged.method = "GET";
        forged.url = redirectUrl_ + "?code=stolen&state=guess";
        visit_.redirectStatus = http::Send(forged, [](const http::Response&, std::string_view) {}).status;
        visit_.authorizeStatus = Browse(url).redirectStatus;
      });
      return true;
    };
    headless::SetSignInWindowHandler([](const headless::RecordedSignInWindow&) { return Action::Wait; });
    RunConnectStep();
    browser_.join();
    EXPECT_EQ(visit_.redirectStatus, 400);
    EXPECT_EQ(visit_.authorizeStatus, 200);
    EXPECT_EQ(trace_, (std::vector<std::string>{"CONNECT", "AdvDropBox1AuthFormClose", "DoDisconnect"}));
    EXPECT_FALSE(Connection().Authenticated);
    EXPECT_EQ(standin_->RequestCount("/oauth2/token"), c.exchanges);
    // A failed exchange is no error of the updater's: it ends the sign-in like a refusal.
    EXPECT_TRUE(headless::RecordedDialogs().empty());
    EXPECT_EQ(TokenFileValue("ACCESS_TOKEN"), "good-token");
    ExpectStillConnecting();
  }
}

TEST_F(Connect, ProgressReachesTheBarAsLow32BitsPositionFirst) {
  platform::ui::ProgressBar& bar = form_->ProgressBar1;
  bar.SetMax(100);
  bar.SetPosition(0);
  // Position first: 150 is held to the old maximum 100 before the maximum grows to 200.
  Connection().AdvDropBox1DownloadProgress(Connection().AdvDropBox1, "", 150, 200);
  EXPECT_EQ(bar.Position(), 100);
  EXPECT_EQ(bar.Max(), 200);
  const std::int64_t fourGiB = std::int64_t{1} << 32;
  Connection().AdvDropBox1.OnDownloadProgress(Connection().AdvDropBox1, "", fourGiB + 70, fourGiB + 300);
  EXPECT_EQ(bar.Max(), 300);
  EXPECT_EQ(bar.Position(), 70);
  Connection().AdvGDrive1.OnUploadProgress(Connection().AdvGDrive1, "", 5, 0);
  EXPECT_EQ(bar.Max(), 0);
  EXPECT_EQ(bar.Position(), 0);
}

}  // namespace
}  // namespace zura

namespace zura {
namespace {

// Whole runs: the product's connect step and check-and-install pass against the stand-in, until
// the updater asks to end. (Signatures are checked elsewhere; this build accepts unsigned packages.)
class WholeRun : public Connect {
 protected:
  void SetUp() override {
    Connect::SetUp();
    form_->CheckAndInstall = [this](TCheckAndInstallPass& pass) {
      TFormUpdateHost host(*form_);
      RunCheckAndInstall(host, pass);
    };
    test::WriteFile(folder_.Path() / "ZuRa program.exe", "old program");
  }

  // The record beside the running executable, named after it as the product names its own.
  test::fs::path RecordPath() const {
    const std::string exe(NameOfPath(platform::CurrentExecutablePath()));
    return test::FromCorePath(InstallationRecordPath(folder_.CorePath() + "\\" + exe));
  }

  void RunToTheEnd() {
    RunConnectStep();
    headless::AdvanceClock(500);   // the pass
    headless::AdvanceClock(1000);  // the final status ends the updater
  }
};

TEST_F(WholeRun, WithoutANewerPackageTheUpdaterReportsAndEnds) {
  test::WriteFile(RecordPath(), "[Program]\r\nInstalled Version=1,25\r\n\r\n");
  RunToTheEnd();
  EXPECT_EQ(form_->Status(), "Your app is updated!");
  EXPECT_TRUE(headless::TerminateRequested());
  EXPECT_EQ(test::ReadFile(folder_.Path() / "ZuRa program.exe"), "old program");
  EXPECT_FALSE(IniFile(test::ToCorePath(RecordPath())).ReadString("Program", "Last Check", "").empty());
}

TEST_F(WholeRun, ANewerPackageIsInstalledAndRecorded) {
  test::WriteFile(RecordPath(), "[Program]\r\nInstalled Version=1,20\r\n\r\n");
  standin_->PutFile("ZuRa program 1.25.zip",
                    test::BuildZip({{.name = "ZuRa program 1.25/ZuRa program.exe", .content = "new program"}}));
  RunToTheEnd();
  EXPECT_EQ(form_->Status(), "Done!");
  EXPECT_TRUE(headless::TerminateRequested());
  EXPECT_TRUE(headless::RecordedDialogs().empty());
  EXPECT_EQ(test::ReadFile(folder_.Path() / "ZuRa program.exe"), "new program");
  EXPECT_FALSE(test::fs::exists(folder_.Path() / "ZuRa program 1.25.zip"));
  EXPECT_EQ(IniFile(test::ToCorePath(RecordPath())).ReadString("Program", "Installed Version", ""), "1,25");
}

// The deployment the README recommends: no app secret in the updater, and the tokens of a PKCE
// sign-in (zura-tool tokens --authorize). The shipped access token has expired: the refresh token
// renews it with the app's key alone, then the root is listed and the package downloaded and
// installed.
TEST_F(WholeRun, AnUpdaterWithoutASecretRenewsThePkceTokensAndInstalls) {
  applicationSecret_.clear();
  standin_->Apply(R"({"refresh_token_pkce": true})");
  standin_->ExpireAccessTokens();
  provisioned_ = {"good-token", "", "", "", "refresh-1"};
  test::WriteFile(RecordPath(), "[Program]\r\nInstalled Version=1,20\r\n\r\n");
  standin_->PutFile("ZuRa program 1.25.zip",
                    test::BuildZip({{.name = "ZuRa program 1.25/ZuRa program.exe", .content = "new program"}}));
  RunToTheEnd();
  EXPECT_EQ(form_->Status(), "Done!");
  EXPECT_EQ(standin_->RequestCount("/oauth2/token"), 1);
  EXPECT_EQ(Connection().AdvDropBox1.Tokens.AccessToken, standin_->IssuedAccessToken());
  EXPECT_TRUE(headless::RecordedSignInWindows().empty());
  EXPECT_EQ(test::ReadFile(folder_.Path() / "ZuRa program.exe"), "new program");
}

// The same updater with tokens that were got with the secret cannot renew them: the sign-in opens.
TEST_F(WholeRun, AnUpdaterWithoutASecretCannotRenewTokensOfTheSecret) {
  applicationSecret_.clear();
  standin_->ExpireAccessTokens();
  provisioned_ = {"good-token", "", "", "", "refresh-1"};
  headless::SetSignInWindowHandler([](const headless::RecordedSignInWindow&) { return Action::Close; });
  RunConnectStep();
  EXPECT_GE(standin_->RequestCount("/oauth2/token"), 1);
  EXPECT_TRUE(standin_->IssuedAccessToken().empty());
  EXPECT_EQ(headless::RecordedSignInWindows().size(), 1u);
  EXPECT_EQ(test::ReadFile(folder_.Path() / "ZuRa program.exe"), "old program");
}

}  // namespace
}  // namespace zura
