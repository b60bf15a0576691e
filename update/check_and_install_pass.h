#pragma once
// The check-and-install pass that the update cycle runs on "Connected!": the values its steps hand
// each other, and what it uses of the updater window.

#include <string>
#include <string_view>

#include "platform/ui/window.h"
#include "storage/cloud_item.h"
#include "storage/cloud_storage.h"
#include "update/links_list.h"

namespace zura {

// The values one pass hands between its steps; they live for one tick.
struct TCheckAndInstallPass {
  bool ProgramWasRunning = false;
  TLinksList& LinksList;
  std::string InstalledVersion = "0";
  std::string ServerVersion = {};
  // Item 0 of the storage root listing; owned by the storage client.
  const storage::TCloudItem* PackageItem = nullptr;
  bool UpdateNeeded = false;
  bool ServerFilesMissing = false;
  bool DeleteOlderBackups = false;
};

// What the pass uses of the updater window and its surroundings. The window implements it; tests
// give their own, so that they can run side by side without touching each other's processes.
class TUpdateHost {
 public:
  virtual ~TUpdateHost() = default;

  // The folder of the running updater executable, with one trailing backslash.
  virtual std::string UpdaterFolder() const = 0;
  // The caption of the updater's boxes.
  virtual std::string ApplicationTitle() const = 0;
  // The full path of the running updater executable.
  virtual std::string UpdaterExePath() const = 0;
  // The key that update packages must be signed with; empty only in a build that was made to accept
  // unsigned packages.
  virtual std::string PackagePublicKey() const = 0;
  // The storage client in use; nothing when no client is selected.
  virtual storage::TCloudStorage* SelectedStorage() = 0;

  // Replaces the status text and redraws it at once.
  virtual void ShowStatus(std::string_view text) = 0;
  // The plain modal message, with the application title as its caption.
  virtual void ShowMessage(const std::string& text) = 0;
  // The default error box: error icon, the application title as caption.
  virtual void ShowErrorBox(const std::string& message) = 0;
  virtual platform::ui::ProgressBar& PassProgressBar() = 0;
  virtual platform::ui::Timer& CycleTimer() = 0;

  // The managed program, "ZuRa program.exe" in the updater's folder; a same-named program in
  // another folder is not it.
  virtual bool ManagedProgramRuns() = 0;
  // Asks the program to close, waits for it (the window stays responsive), then ends it. True when
  // it no longer runs; false when it still does and its files must not be touched.
  virtual bool StopManagedProgram() = 0;
  virtual void StartManagedProgram() = 0;
};

// Every ending of the pass without an error: the next tick, one second later, finds a final status.
void ArmFinalTick(TUpdateHost& host);

}  // namespace zura
