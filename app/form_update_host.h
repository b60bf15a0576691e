/*
 * Adapts the window to the interface through which the update code reaches its surroundings. Calls
 * that only need the form are forwarded inline, and those that need dialogs, processes or settings
 * are defined in the .cpp. The host has no state of its own, so a step can make one on the stack.
 */
#pragma once
// The updater window as the check-and-install pass sees it.

#include "app/main_form.h"
#include "update/check_and_install_pass.h"

namespace zura {

class TFormUpdateHost final : public TUpdateHost {
 public:
  explicit TFormUpdateHost(TForm4& form) : form_(form) {}

  std::string UpdaterFolder() const override { return form_.ProgramFolder; }
  std::string ApplicationTitle() const override { return form_.Application.Title; }
  std::string UpdaterExePath() const override;
  std::string PackagePublicKey() const override;
  // Null when the radio group's ItemIndex selects no client.
  storage::TCloudStorage* SelectedStorage() override { return form_.Storage(); }

  void ShowStatus(std::string_view text) override { form_.SetStatus(text); }
  void ShowMessage(const std::string& text) override;
  void ShowErrorBox(const std::string& message) override;
  platform::ui::ProgressBar& PassProgressBar() override { return form_.ProgressBar1; }
  platform::ui::Timer& CycleTimer() override { return form_.tmr1; }

  bool ManagedProgramRuns() override;
  bool StopManagedProgram() override;
  void StartManagedProgram() override;

 private:
  std::string ManagedProgramPath() const;

  // Not owned: the form must outlive the host.
  TForm4& form_;
};

}  // namespace zura
