/*
 * Creates the updater's panels, standard controls and fonts. Windows sends a control's colour
 * requests and click notifications to its direct parent, so the panel procedure answers the first
 * and forwards the second. A panel's bevel is kept in its window's user data: written once at
 * creation, read at every paint.
 */
#include "platform/win32/controls_win32.h"

#include "platform/win32/wide_text.h"

namespace zura::platform::win32 {

namespace {

constexpr wchar_t kPanelClass[] = L"ZuRaUpdaterPanel";

void FillEdge(HDC dc, int left, int top, int right, int bottom, int colourIndex) {
  // FillRect leaves out the right and bottom coordinates, so an edge from n - 1 to n is 1 pixel
  // thick.
  const RECT edge{left, top, right, bottom};
  ::FillRect(dc, &edge, ::GetSysColorBrush(colourIndex));
}

void PaintPanel(HWND panel) {
  PAINTSTRUCT paint;
  HDC dc = ::BeginPaint(panel, &paint);
  RECT area;
  ::GetClientRect(panel, &area);
  ::FillRect(dc, &area, ::GetSysColorBrush(COLOR_BTNFACE));
  if (::GetWindowLongPtrW(panel, GWLP_USERDATA) == static_cast<LONG_PTR>(Bevel::Raised)) {
    // Light on the top and left edges, shadow on the bottom and right ones, each 1 pixel wide.
    FillEdge(dc, 0, 0, area.right, 1, COLOR_BTNHIGHLIGHT);
    FillEdge(dc, 0, 0, 1, area.bottom, COLOR_BTNHIGHLIGHT);
    // Drawn after the light edges, so the shadow takes the shared bottom-left and top-right corner
    // pixels.
    FillEdge(dc, 0, area.bottom - 1, area.right, area.bottom, COLOR_BTNSHADOW);
    FillEdge(dc, area.right - 1, 0, area.right, area.bottom, COLOR_BTNSHADOW);
  }
  ::EndPaint(panel, &paint);
}

// The brush fills the control's background and SetBkColor the cells behind its characters; both
// must use the same colour or the text shows in boxes. System colour brushes belong to the system
// and must not be deleted.
LRESULT ColourChild(HDC dc, HWND child) {
  if (::GetDlgCtrlID(child) == kStatusMemoId) {
    ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
    ::SetBkColor(dc, ::GetSysColor(COLOR_MENU));
    return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_MENU));
  }
  ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
  ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
  return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
}

LRESULT CALLBACK PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT covers every pixel
    case WM_PAINT:
      PaintPanel(panel);
      return 0;
    // A read-only or disabled edit control asks with this message, an editable one with
    // WM_CTLCOLOREDIT.
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
      return ColourChild(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    // With nested panels each one repeats this step, so the notification climbs parent by parent.
    case WM_COMMAND:
      // The button's click reaches the updater window, whichever panel holds the button.
      return ::SendMessageW(::GetParent(panel), message, wParam, lParam);
    default:
      return ::DefWindowProcW(panel, message, wParam, lParam);
  }
}

void RegisterPanelClass() {
  // A static initialiser runs once per process; registering the same class name again would fail.
  static const bool registered = [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = PanelProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kPanelClass;
    return ::RegisterClassExW(&windowClass) != 0;
  }();
  (void)registered;
}

}  // namespace

HWND CreatePanel(HWND parent, const ui::layout::Bounds& bounds, Bevel bevel) {
  RegisterPanelClass();
  HWND panel = ::CreateWindowExW(WS_EX_CONTROLPARENT, kPanelClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                                 bounds.left, bounds.top, bounds.width, bounds.height, parent, nullptr,
                                 ::GetModuleHandleW(nullptr), nullptr);
  // Painting starts only when WM_PAINT is dispatched, after this call. Until then the user data is
  // 0, which equals Bevel::None.
  if (panel != nullptr) ::SetWindowLongPtrW(panel, GWLP_USERDATA, static_cast<LONG_PTR>(bevel));
  return panel;
}

HWND CreateControl(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style,
                   const ui::layout::Bounds& bounds, int id) {
  // WS_VISIBLE is left to the caller's style. For a child window the menu argument carries the
  // control id, which ColourChild reads back.
  return ::CreateWindowExW(0, className, text, WS_CHILD | WS_CLIPSIBLINGS | style, bounds.left, bounds.top,
                           bounds.width, bounds.height, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
}

ScopedFont CreateTahoma(int pixels, FontHeight measure, bool bold) {
  LOGFONTW font{};
  // A negative height asks for the character height, a positive one for the cell height.
  font.lfHeight = measure == FontHeight::Character ? -pixels : pixels;
  font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfQuality = DEFAULT_QUALITY;
  const std::wstring face = Widen(ui::layout::kFontFace);
  // copy writes no terminator; the zeroed structure supplies it in the last element.
  face.copy(font.lfFaceName, LF_FACESIZE - 1);
  return ScopedFont(::CreateFontIndirectW(&font));
}

}  // namespace zura::platform::win32
