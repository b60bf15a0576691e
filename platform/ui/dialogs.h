#pragma once
// The modal boxes the updater shows. Each blocks until the user closes it; while one is open the
// updater window (their owner, platform/ui/window.h) takes no input, and the calling thread keeps
// dispatching window messages, so the window's timer still ticks.

#include <optional>
#include <string>

namespace zura::platform::ui {

enum class DialogIcon { None, Information, Warning, Error, Question };
enum class DialogButtons { Ok, YesNo, AbortRetryIgnore };
// Closed: the box was closed in a way that pressed none of its buttons (Escape, the close box).
enum class DialogResult { Ok, Yes, No, Abort, Retry, Ignore, Closed };

DialogResult ShowDialog(const std::string& caption, const std::string& text, DialogIcon icon, DialogButtons buttons);

// A masked password field of at most maxLength characters with OK and Cancel. Nothing on Cancel or
// when the dialog is closed.
std::optional<std::string> AskPassword(const std::string& caption, const std::string& prompt, size_t maxLength);

// An error box with one OK button that belongs to no window and holds every window of the thread
// while it is open; for reports made after the updater window is gone.
void ShowTaskModalError(const std::string& caption, const std::string& text);

}  // namespace zura::platform::ui
