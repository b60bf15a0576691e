#pragma once
// The updater window Form4: its controls (built by the window toolkit after the design in
// platform/ui/updater_layout.h: pnlmAIN with pnl1, pnlX, pnl2, lbl1, btncLOSE, ProgressBar1 and
// mmoUpdate), its handlers, and the steps of the update cycle that later parts fill in. The cycle
// itself, tmr1Timer, is in update_cycle.cpp.

#include <functional>
#include <string>
#include <string_view>

#include "app/application.h"
#include "util/leak_report.h"
#include "update/check_and_install_pass.h"
#include "update/links_list.h"
#include "app/storage_connection.h"
#include "platform/ui/window.h"

namespace zura {

class TForm4;

// The process-wide window: set from the moment its construction begins until it is destroyed.
extern TForm4* Form4;
// True at process start; cleared the first time the window is shown.
extern bool FirstShow;

inline constexpr std::string_view kManagedProgramExe = "ZuRa program.exe";

class TForm4 : public LeakTracked<TForm4> {
  // First of all members: Form4 refers to the window from the moment its construction begins.
  struct Registration {
    explicit Registration(TForm4* form) { Form4 = form; }
  } registration_;

 public:
  static constexpr const char* kClassName = "TForm4";

  // Creates the window, hidden, and runs FormCreate. The application reports the errors that
  // escape the window's handlers.
  TForm4(TApplication& application, std::string programFolder);
  ~TForm4();
  TForm4(const TForm4&) = delete;
  TForm4& operator=(const TForm4&) = delete;

  // Shows the window: FormShow, then the placement; only the first time.
  void Show();

  void FormCreate();
  void FormShow();
  void btncLOSEClick();
  void tmr1Timer();

  // Replaces the whole status text and redraws it at once.
  void SetStatus(std::string_view text);
  std::string Status() const { return mmoUpdate.Text(); }

  // Undoes an update that the last run left unfinished, before anything else of the cycle reads the
  // folder: called at the start of the first tick, before its prelude. True when it took the tick
  // (it had to work, with the window showing it): it then leaves tmr1 on for the cycle to start at
  // the next tick, or ends the updater when it failed.
  std::function<bool()> RecoverLastUpdate;
  // The connect step: called with tmr1 off and the status "Connecting...". On success it sets
  // "Connected!" and switches tmr1 on, as its last acts; otherwise it leaves both as they are.
  std::function<void()> CONNECT;
  // The check-and-install pass from the version check on: called with tmr1 off and the status
  // "Checking for latest version..."; every ending without an error leaves a final status text
  // with tmr1 on at 1000 ms.
  std::function<void(TCheckAndInstallPass&)> CheckAndInstall;
  // Whether the managed program runs now; the process list unless a test says otherwise.
  std::function<bool()> IsManagedProgramRunning;

  TApplication& Application;
  const std::string ProgramFolder;

  // The storage clients and the connection (storage_connection.h); the product's CONNECT step
  // runs Connection.CONNECT.
  TStorageConnection Connection;
  storage::TCloudStorage* Storage() { return Connection.Storage(); }

 private:
  platform::ui::MainWindow window_;

  void RunCheckAndInstallPass(bool programWasRunning, TLinksList& linksList);

  bool recoveryChecked_ = false;

 public:
  platform::ui::Memo& mmoUpdate;
  platform::ui::ProgressBar& ProgressBar1;
  platform::ui::Timer& tmr1;
};

}  // namespace zura
