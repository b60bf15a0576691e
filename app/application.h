#pragma once
// The user-interface run time's own duties: the application title and the default error box that
// reports an error escaping a handler of the window or a tick of the timer.

#include <exception>
#include <string>
#include <string_view>

namespace zura {

// The executable's file name without its folder, cut before its first ".", every character after
// the first in lower case: "Zura" for "...\ZuRa.Updater.exe".
std::string ApplicationTitle(std::string_view exePath);

// The text of the default error box: the message, with a full stop appended when its last
// character comes after "." in the character table, so that "...", "!", "," or a trailing space
// end it unchanged.
std::string WithFullStop(std::string message);

// The message of the innermost error of a chain made with std::throw_with_nested.
std::string InnermostMessage(const std::exception& error);

class TApplication {
 public:
  explicit TApplication(std::string title) : Title(std::move(title)) {}

  // Shows the default error box: error icon, one OK button, the title as caption.
  void HandleException(const std::exception& error);
  // True while the default error box is open.
  bool ShowingErrorBox() const { return showingErrorBox_; }

  const std::string Title;

 private:
  bool showingErrorBox_ = false;
};

}  // namespace zura
