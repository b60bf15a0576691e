#include "app/main_form.h"

#include "update/update_cancellation.h"
#include "util/process_utils.h"

namespace zura {

TForm4* Form4 = nullptr;
bool FirstShow = true;

namespace {

constexpr const char* kCaption = "ZuRa Updater";

}  // namespace

TForm4::TForm4(TApplication& application, std::string programFolder)
    : registration_(this),
      Application(application),
      ProgramFolder(std::move(programFolder)),
      Connection(*this),
      window_(kCaption,
              {
                  .show = [this] { FormShow(); },
                  .closeButton = [this] { btncLOSEClick(); },
                  .timer =
                      [this] {
                        // Ticks that fall due while the default error box is open are dropped:
                        // an unreadable links.txt then shows one box at a time, never a pile of
                        // nested ones.
                        if (!Application.ShowingErrorBox()) tmr1Timer();
                      },
                  .escapedError = [this](const std::exception& error) { Application.HandleException(error); },
              }),
      mmoUpdate(window_.StatusMemo()),
      ProgressBar1(window_.Progress()),
      tmr1(window_.CycleTimer()) {
  // Only the program of this folder: a copy running elsewhere neither blocks nor fakes a start.
  IsManagedProgramRunning = [this] { return IsProgramRunning(ProgramFolder + std::string(kManagedProgramExe)); };
  // As designed: 500 ms, off until the first show.
  tmr1.SetInterval(500);
  FormCreate();
}

TForm4::~TForm4() { Form4 = nullptr; }

void TForm4::Show() { window_.Show(); }

void TForm4::FormCreate() {
  // The window's size, 766 x 400, is fixed by the toolkit from the design.
  SetStatus("");
  SetLeakReportEnabled(true);
}

void TForm4::FormShow() {
  if (!FirstShow) return;
  tmr1.SetEnabled(true);
  FirstShow = false;
}

void TForm4::btncLOSEClick() {
  // An update in progress is undone first, so that the program is not left stopped with its files
  // in the backup; the update ends the updater once it is back.
  if (IsUpdateUnderWay()) {
    RequestUpdateCancel();
    return;
  }
  platform::ui::EndProcessAtOnce(0);
}

void TForm4::SetStatus(std::string_view text) { mmoUpdate.SetText(std::string(text)); }

}  // namespace zura
