#include "app/application.h"

#include "platform/ui/dialogs.h"
#include "util/ascii_case.h"
#include "util/process_utils.h"

namespace zura {

std::string ApplicationTitle(std::string_view exePath) {
  std::string_view name = FileNamePart(exePath);
  name = name.substr(0, name.find('.'));
  if (name.empty()) return {};
  // The first character may take several bytes; lower-casing only A to Z leaves them alone.
  std::string title = AsciiLowerCase(name);
  title.front() = name.front();
  return title;
}

std::string WithFullStop(std::string message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.')) {
    message += '.';
  }
  return message;
}

std::string InnermostMessage(const std::exception& error) {
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    return InnermostMessage(inner);
  } catch (...) {
    // An inner error that carries no message: the outer one is the best there is.
  }
  return error.what();
}

void TApplication::HandleException(const std::exception& error) {
  struct Showing {
    bool& flag;
    explicit Showing(bool& f) : flag(f) { flag = true; }
    ~Showing() { flag = false; }
  } showing(showingErrorBox_);
  platform::ui::ShowDialog(Title, WithFullStop(InnermostMessage(error)), platform::ui::DialogIcon::Error,
                           platform::ui::DialogButtons::Ok);
}

}  // namespace zura
