#pragma once
// The unpacking into the staging folder as the update runs it: the archive's two questions put to
// the user in modal boxes, the window answering between entries, and the entries whose content an
// installed file holds already copied from it rather than decoded.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/ui/message_pump.h"
#include "zip/unpack.h"

namespace zura {

class UserUnpackQuestions : public zip::UnpackQuestions {
 public:
  struct Settings {
    // The boxes' caption.
    std::string caption;
    // By an entry's local header offset, the installed file that holds its content.
    const std::map<std::uint64_t, std::string>* localCopies = nullptr;
    // A failed entry is not put to the user: the unpacking stops at it, and the update fetches the
    // whole package and tries again (the entries came from parts read or from installed files).
    bool failuresEndQuietly = false;
    // An encrypted entry is left out without a question: no password makes an entry of a signed
    // package one the vendor signed.
    bool noPasswords = false;
  };

  explicit UserUnpackQuestions(Settings settings) : settings_(std::move(settings)) {}

  zip::FailureAnswer AskEntryFailure(const std::string& text) override;
  std::optional<std::string> AskPassword(const std::string& caption, const std::string& prompt) override;
  std::optional<std::string> LocalCopyOf(const zip::ZipEntry& entry) override;
  // As during the download: repaints, and "X".
  void Breathe() override { messagePump_.Breathe(); }

  // An entry failed and, by the settings, stopped the unpacking without a question.
  bool EndedQuietly() const { return endedQuietly_; }

 private:
  Settings settings_;
  platform::ui::MessagePumpThrottle messagePump_;
  bool endedQuietly_ = false;
};

}  // namespace zura
