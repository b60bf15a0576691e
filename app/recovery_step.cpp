/*
 * Runs the recovery of an interrupted update with the window's own status text, dialogs and timer.
 * The recovery gets its services as callbacks, and its outcome then decides between ending the
 * updater, restarting the managed program and letting the cycle go on.
 */
#include "app/recovery_step.h"

#include "app/form_update_host.h"
#include "app/main_form.h"
#include "platform/fs.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/message_pump.h"
#include "update/transaction/recovery.h"
#include "update/status_texts.h"
#include "update/transaction/update_journal.h"

namespace zura {

bool RecoverLastUpdateInWindow(TForm4& form) {
  TFormUpdateHost host(form);
  // No tick may start while the recovery lets the window answer.
  const bool journalLeft = platform::ReadAttributes(JournalPath(form.ProgramFolder)).has_value();
  if (journalLeft) form.tmr1.SetEnabled(false);

  // Set only by the rollingBack callback; it decides whether this tick is used up.
  bool shown = false;
  platform::ui::MessagePumpThrottle messagePump;
  const RecoveryServices services{
      .programRuns = [&] { return host.ManagedProgramRuns(); },
      .stopProgram = [&] { return host.StopManagedProgram(); },
      .rollingBack =
          [&] {
            form.SetStatus(status::kRestoring);
            shown = true;
          },
      .breathe = [&] { messagePump.Breathe(); },
  };
  const RecoveryOutcome outcome = RecoverInterruptedUpdate(form.ProgramFolder, services);
  if (outcome.result == RecoveryResult::Failed) {
    platform::ui::ShowDialog(form.Application.Title, RecoveryFailedMessage(outcome.oldFilesFolder),
                             platform::ui::DialogIcon::Error, platform::ui::DialogButtons::Ok);
    // tmr1 is not switched back on along this path.
    platform::ui::RequestTerminate();
    return true;
  }
  if (!outcome.foreignJournal.empty()) {
    platform::ui::ShowDialog(form.Application.Title, ForeignJournalMessage(outcome.foreignJournal),
                             platform::ui::DialogIcon::Warning, platform::ui::DialogButtons::Ok);
  }
  // Asked again at this point, so that a program already running is not launched a second time.
  if (outcome.startProgram && !host.ManagedProgramRuns()) host.StartManagedProgram();
  if (journalLeft) form.tmr1.SetEnabled(true);
  if (!shown) return false;
  // The empty text is the one that StepForStatus maps to Connect; with the restoring text left in
  // place the next tick would do Nothing.
  form.SetStatus("");
  return true;
}

}  // namespace zura
