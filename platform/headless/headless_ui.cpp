#include "platform/headless/headless_ui.h"

#include <deque>
#include <memory>

#include "platform/ui/message_pump.h"

namespace zura::platform {

namespace {

struct HeadlessUiState {
  headless::DialogHandler dialogHandler;
  std::function<void()> pendingMessagesHandler;
  int pendingMessagesProcessed = 0;
  std::vector<headless::RecordedDialog> dialogs;
};

HeadlessUiState& State() {
  static HeadlessUiState state;
  return state;
}

headless::DialogAnswer Answer(const headless::RecordedDialog& dialog) {
  State().dialogs.push_back(dialog);
  if (!State().dialogHandler) return {};
  return State().dialogHandler(dialog);
}

}  // namespace

namespace headless {

void SetDialogHandler(DialogHandler handler) { State().dialogHandler = std::move(handler); }

DialogHandler AnswerInOrder(std::vector<DialogAnswer> answers) {
  auto queue = std::make_shared<std::deque<DialogAnswer>>(answers.begin(), answers.end());
  return [queue](const RecordedDialog&) {
    if (queue->empty()) return DialogAnswer{};
    DialogAnswer answer = queue->front();
    queue->pop_front();
    return answer;
  };
}

void SetPendingMessagesHandler(std::function<void()> handler) { State().pendingMessagesHandler = std::move(handler); }
int PendingMessagesProcessedCount() { return State().pendingMessagesProcessed; }
const std::vector<RecordedDialog>& RecordedDialogs() { return State().dialogs; }
void ResetHeadlessUi() { State() = HeadlessUiState{}; }

}  // namespace headless

namespace ui {

DialogResult ShowDialog(const std::string& caption, const std::string& text, DialogIcon icon, DialogButtons buttons) {
  return Answer({caption, text, icon, buttons, false}).result;
}

std::optional<std::string> AskPassword(const std::string& caption, const std::string& prompt, size_t maxLength) {
  const headless::DialogAnswer answer = Answer({caption, prompt, DialogIcon::None, DialogButtons::Ok, true});
  if (answer.result != DialogResult::Ok || !answer.password) return std::nullopt;
  return answer.password->substr(0, maxLength);
}

void ProcessPendingMessages() {
  ++State().pendingMessagesProcessed;
  if (State().pendingMessagesHandler) State().pendingMessagesHandler();
}

}  // namespace ui

}  // namespace zura::platform
