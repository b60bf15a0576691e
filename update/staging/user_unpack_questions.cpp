/*
 * Answers the unpacking's questions from the settings where they decide the matter, and otherwise
 * by a modal box.
 */
#include "update/staging/user_unpack_questions.h"

#include "platform/ui/dialogs.h"

namespace zura {

zip::FailureAnswer UserUnpackQuestions::AskEntryFailure(const std::string& text) {
  using platform::ui::DialogResult;
  if (settings_.failuresEndQuietly) {
    // Remembered so that the caller can tell this abort, which nobody saw, from one the user
    // chose.
    endedQuietly_ = true;
    return zip::FailureAnswer::Abort;
  }
  switch (platform::ui::ShowDialog(settings_.caption, text, platform::ui::DialogIcon::Warning,
                                   platform::ui::DialogButtons::AbortRetryIgnore)) {
    case DialogResult::Retry: return zip::FailureAnswer::Retry;
    case DialogResult::Ignore: return zip::FailureAnswer::Ignore;
    // Abort, and whatever else the box may return, stops the unpacking; an entry is ignored only
    // on an explicit Ignore.
    default: return zip::FailureAnswer::Abort;
  }
}

std::optional<std::string> UserUnpackQuestions::AskPassword(const std::string& caption, const std::string& prompt) {
  if (settings_.noPasswords) return std::nullopt;
  return platform::ui::AskPassword(caption, prompt, zip::kPasswordMaxLength);
}

std::optional<std::string> UserUnpackQuestions::LocalCopyOf(const zip::ZipEntry& entry) {
  if (settings_.localCopies == nullptr) return std::nullopt;
  // Looked up by offset, not by name, so two entries that share a name stay apart.
  const auto found = settings_.localCopies->find(entry.localHeaderOffset);
  if (found == settings_.localCopies->end()) return std::nullopt;
  return found->second;
}

}  // namespace zura
