#pragma once
// The unpacking as the update runs it: the archive's two questions put to the user in modal boxes,
// a file the backup kept in place moved into the backup before the package replaces it, the window
// answering between entries, and the entries whose content an installed file holds already copied
// from it rather than decoded.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/ui/message_pump.h"
#include "update/transaction/update_transaction.h"
#include "zip/unpack.h"

namespace zura {

class UserUnpackQuestions : public zip::UnpackQuestions {
 public:
  // localCopies: by an entry's local header offset, the installed file that holds its content.
  UserUnpackQuestions(std::string caption, const UpdateTransaction& transaction,
                      const std::map<std::uint64_t, std::string>* localCopies = nullptr)
      : caption_(std::move(caption)), transaction_(transaction), localCopies_(localCopies) {}

  zip::FailureAnswer AskEntryFailure(const std::string& text) override;
  std::optional<std::string> AskPassword(const std::string& caption, const std::string& prompt) override;
  bool BeforeReplacing(const std::string& target) override { return transaction_.BeforeReplacing(target); }
  std::optional<std::string> LocalCopyOf(const zip::ZipEntry& entry) override;
  // As during the download: repaints, and "X", which stops the update here.
  void Breathe() override { messagePump_.Breathe(); }

 private:
  std::string caption_;
  const UpdateTransaction& transaction_;
  const std::map<std::uint64_t, std::string>* localCopies_;
  platform::ui::MessagePumpThrottle messagePump_;
};

}  // namespace zura
