// zura-ui-helper: drives a window from outside, as a person would. Windows only; tests run it
// under Wine beside the updater.
//
//   zura-ui-helper find CAPTION [TIMEOUT_MS]          waits for the window, describes it
//   zura-ui-helper press CAPTION BUTTON [TIMEOUT_MS]  waits for the window, presses the button
//   zura-ui-helper type CAPTION TEXT [TIMEOUT_MS]     waits for the window, fills its first edit field
//   zura-ui-helper close CAPTION [TIMEOUT_MS]         waits for the window, sends the close command
//   zura-ui-helper click X Y                          clicks the left button at a screen point
//   zura-ui-helper gone CAPTION [TIMEOUT_MS]          waits until no such window is visible
//   zura-ui-helper watch CAPTION [TIMEOUT_MS]         waits for the window, then prints the text of
//                                                     its first edit field each time it changes,
//                                                     until the window has gone
//
// Exit code 0 when it did what was asked, 1 when the window or button was not there, 2 on a
// usage error. The default timeout is 10000 ms.

#include <chrono>
#include <optional>
#include <thread>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/ui/automation.h"

namespace {

namespace automation = zura::platform::ui::automation;
using std::chrono::milliseconds;

void PrintRect(const automation::ScreenRect& r) {
  std::printf(" pos=%d,%d size=%dx%d", r.left, r.top, r.width, r.height);
}

void PrintQuoted(const char* name, const std::string& text) {
  std::printf(" %s=\"", name);
  for (const char c : text) {
    if (c == '\r') std::fputs("\\r", stdout);
    else if (c == '\n') std::fputs("\\n", stdout);
    else if (c == '"' || c == '\\') std::printf("\\%c", c);
    else std::putchar(c);
  }
  std::putchar('"');
}

void Describe(const automation::WindowInfo& window) {
  std::printf("window");
  PrintQuoted("caption", window.caption);
  std::printf(" class=%s", window.className.c_str());
  PrintRect(window.bounds);
  std::printf(" visible=%d enabled=%d pid=%u\n", window.visible, window.enabled, window.processId);
  for (const automation::ControlInfo& control : window.controls) {
    std::printf("control class=%s", control.className.c_str());
    PrintQuoted("text", control.text);
    PrintRect(control.bounds);
    std::printf(" visible=%d enabled=%d focused=%d\n", control.visible, control.enabled, control.focused);
  }
  std::fflush(stdout);
}

milliseconds TimeoutArgument(int argc, char** argv, int index) {
  return milliseconds(index < argc ? std::stol(argv[index]) : 10000);
}

// Reads the window again and again, so it sees what a person looking at it would see: a text that
// is replaced while the window's thread is busy and not answering is never shown, nor seen here.
int Watch(const std::string& caption, milliseconds appearTimeout) {
  std::optional<automation::WindowInfo> window = automation::WaitForWindow(caption, appearTimeout);
  if (!window) return 1;
  std::optional<std::string> shown;
  while (window) {
    for (const automation::ControlInfo& control : window->controls) {
      if (control.className != "Edit") continue;
      if (control.text != shown) {
        shown = control.text;
        std::printf("edit");
        PrintQuoted("text", control.text);
        std::putchar('\n');
        std::fflush(stdout);
      }
      break;
    }
    std::this_thread::sleep_for(milliseconds(20));
    window = automation::WaitForWindow(caption, milliseconds(0));
  }
  return 0;
}

int Usage() {
  std::fputs(
      "usage: zura-ui-helper find CAPTION [MS] | press CAPTION BUTTON [MS] | type CAPTION TEXT [MS] |\n"
      "                      close CAPTION [MS] | click X Y | gone CAPTION [MS] | watch CAPTION [MS]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string_view command = argv[1];
  try {
    if (command == "find") {
      const auto window = automation::WaitForWindow(argv[2], TimeoutArgument(argc, argv, 3));
      if (!window) return 1;
      Describe(*window);
      return 0;
    }
    if (command == "press" && argc >= 4) {
      const auto window = automation::WaitForWindow(argv[2], TimeoutArgument(argc, argv, 4));
      if (!window) return 1;
      Describe(*window);
      return automation::PressButton(*window, argv[3]) ? 0 : 1;
    }
    if (command == "type" && argc >= 4) {
      const auto window = automation::WaitForWindow(argv[2], TimeoutArgument(argc, argv, 4));
      return window && automation::TypeIntoFirstEdit(*window, argv[3]) ? 0 : 1;
    }
    if (command == "close") {
      const auto window = automation::WaitForWindow(argv[2], TimeoutArgument(argc, argv, 3));
      return window && automation::SendCloseCommand(*window) ? 0 : 1;
    }
    if (command == "click" && argc >= 4) return automation::ClickAt(std::stoi(argv[2]), std::stoi(argv[3])) ? 0 : 1;
    if (command == "watch") return Watch(argv[2], TimeoutArgument(argc, argv, 3));
    if (command == "gone") return automation::WaitForWindowGone(argv[2], TimeoutArgument(argc, argv, 3)) ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zura-ui-helper: %s\n", error.what());
    return 2;
  }
  return Usage();
}
