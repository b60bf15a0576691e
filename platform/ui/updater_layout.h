#pragma once
// The updater window's design, in pixels at 96 dots per inch: one place for the geometry, colours
// and fonts that the window toolkit builds and the tests check.

namespace zura::platform::ui::layout {

struct Bounds {
  int left, top, width, height;
};

inline constexpr int kWindowWidth = 766;
inline constexpr int kWindowHeight = 400;
// RGB(0, 128, 255): every pixel in this colour is left out of the window, input included.
inline constexpr unsigned char kKeyRed = 0, kKeyGreen = 128, kKeyBlue = 255;

// Relative to the window's client area.
inline constexpr Bounds pnlmAIN{264, 153, 225, 77};
// Relative to pnlmAIN: its bevel is 1 pixel wide, the three inner panels fill what is inside it.
inline constexpr Bounds pnl1{1, 1, 16, 75};
inline constexpr Bounds pnlX{208, 1, 16, 75};
inline constexpr Bounds pnl2{17, 1, 191, 75};
// Lies on top of pnlX.
inline constexpr Bounds btncLOSE{208, 5, 12, 12};
// Relative to pnl2.
inline constexpr Bounds lbl1{0, -1, 191, 25};
inline constexpr Bounds ProgressBar1{0, 33, 191, 11};
inline constexpr Bounds mmoUpdate{0, 44, 191, 31};

inline constexpr const char* kFontFace = "Tahoma";
// The window's font (and the button's, bold): character height, without internal leading.
inline constexpr int kFontCharacterHeight = 11;
// The label's: cell height, internal leading included.
inline constexpr int kTitleFontCellHeight = 20;
inline constexpr const char* kTitleText = "ZuRa Program Updater";
inline constexpr const char* kCloseButtonText = "X";

}  // namespace zura::platform::ui::layout
