#pragma once
// The native build's window toolkit: no screen, everything recorded, every question answered by
// the test. Tests include this header to script and inspect what the updater shows.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/dialogs.h"

namespace zura::platform::headless {

struct RecordedDialog {
  std::string caption;
  std::string text;
  ui::DialogIcon icon = ui::DialogIcon::None;
  ui::DialogButtons buttons = ui::DialogButtons::Ok;
  // Set for password dialogs, whose text is the prompt.
  bool isPassword = false;
};

struct DialogAnswer {
  ui::DialogResult result = ui::DialogResult::Closed;
  // For password dialogs: the password typed before OK; nothing means Cancel.
  std::optional<std::string> password;
};

using DialogHandler = std::function<DialogAnswer(const RecordedDialog&)>;

// Answers every following dialog; without a handler each dialog is closed without a button.
void SetDialogHandler(DialogHandler handler);
// A handler that gives the answers in order, then closes every further dialog.
DialogHandler AnswerInOrder(std::vector<DialogAnswer> answers);

// Runs at every ProcessPendingMessages, as a window's pending messages would (a click on "X" in
// the middle of a listing, say).
void SetPendingMessagesHandler(std::function<void()> handler);
int PendingMessagesProcessedCount();

const std::vector<RecordedDialog>& RecordedDialogs();

// Forgets handlers and recordings; every test starts from here.
void ResetHeadlessUi();

}  // namespace zura::platform::headless
