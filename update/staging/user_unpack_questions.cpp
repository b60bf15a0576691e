#include "update/staging/user_unpack_questions.h"

#include "platform/ui/dialogs.h"

namespace zura {

zip::FailureAnswer UserUnpackQuestions::AskEntryFailure(const std::string& text) {
  using platform::ui::DialogResult;
  switch (platform::ui::ShowDialog(caption_, text, platform::ui::DialogIcon::Warning,
                                   platform::ui::DialogButtons::AbortRetryIgnore)) {
    case DialogResult::Retry: return zip::FailureAnswer::Retry;
    case DialogResult::Ignore: return zip::FailureAnswer::Ignore;
    default: return zip::FailureAnswer::Abort;
  }
}

std::optional<std::string> UserUnpackQuestions::AskPassword(const std::string& caption, const std::string& prompt) {
  return platform::ui::AskPassword(caption, prompt, zip::kPasswordMaxLength);
}

std::optional<std::string> UserUnpackQuestions::LocalCopyOf(const zip::ZipEntry& entry) {
  if (localCopies_ == nullptr) return std::nullopt;
  const auto found = localCopies_->find(entry.localHeaderOffset);
  if (found == localCopies_->end()) return std::nullopt;
  return found->second;
}

}  // namespace zura
