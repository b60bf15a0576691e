#pragma once
// Acting on another program's windows as a person would: find a window by its caption, read what
// it shows, press one of its buttons, click on the screen. Windows only (the test helper
// zura-ui-helper uses it to drive the updater and answer its boxes under Wine).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zura::platform::ui::automation {

struct ScreenRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

struct ControlInfo {
  std::string className;
  std::string text;
  ScreenRect bounds;
  bool visible = false;
  bool enabled = false;
  bool focused = false;
};

struct WindowInfo {
  std::uintptr_t handle = 0;
  std::string caption;
  std::string className;
  ScreenRect bounds;
  bool visible = false;
  bool enabled = false;
  std::uint32_t processId = 0;
  // Every descendant window, in the system's order (depth first, top of the Z order first).
  std::vector<ControlInfo> controls;
};

// The first visible top-level window whose caption is exactly caption; polls until it appears or
// the timeout passes.
std::optional<WindowInfo> WaitForWindow(const std::string& caption, std::chrono::milliseconds timeout);

// True when no visible top-level window has that caption by the end of the timeout.
bool WaitForWindowGone(const std::string& caption, std::chrono::milliseconds timeout);

// Presses the window's button (any descendant) whose text, without its "&" accelerator marks,
// equals buttonText, as a click would. False when there is no such button or it is disabled.
bool PressButton(const WindowInfo& window, const std::string& buttonText);

// Replaces the text of the window's first edit field, as typing it would.
bool TypeIntoFirstEdit(const WindowInfo& window, const std::string& text);

// Sends the system's close command, as the window's taskbar button would.
bool SendCloseCommand(const WindowInfo& window);

// Presses and releases the Escape key in the window, as the keyboard would: the key goes to the
// control that has the focus in the window's thread, or to the window itself.
bool PressEscape(const WindowInfo& window);

// Moves the pointer to the screen point and clicks the left button there.
bool ClickAt(int x, int y);

// For a window of this process (window procedures are addresses in this process): the file of the
// library whose code runs its first control of that class, empty when none is found. Tells which
// Common Controls the controls were made from, which the program's manifest decides. Nothing when
// there is no such control.
std::optional<std::string> ControlLibraryPath(const WindowInfo& window, const std::string& className);

}  // namespace zura::platform::ui::automation
