#pragma once
// The modal window that stands for the service's sign-in while the user signs in in the system
// browser: a caption, a short text and a button that opens the browser again. While it is open
// the updater window takes no input; its loop polls for the browser's return and closes the window
// itself when that has come.
//
// Win32: a real top-level window, centred on the screen, owned by the updater window. Native: the
// headless toolkit records it and lets the test act as the user (platform/headless/headless_ui.h).

#include <functional>
#include <string>

namespace zura::platform::ui {

struct SignInWindowContent {
  std::string caption;
  int width = 0;
  int height = 0;
  std::string text;
  std::string buttonText;
};

struct SignInWindowEvents {
  // The button was pressed.
  std::function<void()> buttonPressed;
  // Asked every few tens of milliseconds while the window is open: true closes the window.
  std::function<bool()> done;
};

enum class SignInWindowResult {
  Done,    // closed because done() said so
  Closed,  // the user closed it
};

// Shows the window modally and returns when it has closed. An exception from an event closes the
// window and comes out of here.
SignInWindowResult ShowSignInWindow(const SignInWindowContent& content, const SignInWindowEvents& events);

}  // namespace zura::platform::ui
