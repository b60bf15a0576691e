// The password dialog, built in memory: a dialog template needs no resource script, and the
// dialog manager then gives us the modal loop, the disabled owner, Tab, Enter and Escape.

#include <windows.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/ui/dialogs.h"
#include "platform/win32/ui_state_win32.h"
#include "platform/win32/wide_text.h"

namespace zura::platform::ui {

namespace {

constexpr WORD kPromptId = 100;
constexpr WORD kPasswordId = 101;
// Predefined control classes by atom, as dialog templates name them.
constexpr WORD kButtonAtom = 0x0080;
constexpr WORD kEditAtom = 0x0081;
constexpr WORD kStaticAtom = 0x0082;

// Writes a DLGTEMPLATE and its items into WORDs, with the DWORD alignment that each item needs.
class DialogTemplate {
 public:
  DialogTemplate(std::wstring_view caption, short width, short height, WORD itemCount) {
    PutDword(DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    PutDword(0);
    words_.push_back(itemCount);
    PutBounds(0, 0, width, height);
    words_.push_back(0);  // no menu
    words_.push_back(0);  // the standard dialog class
    PutText(caption);
    words_.push_back(8);  // point size of the font
    PutText(L"MS Shell Dlg");
  }

  void AddItem(WORD classAtom, std::wstring_view text, DWORD style, short x, short y, short width, short height,
               WORD id) {
    if (words_.size() % 2 != 0) words_.push_back(0);
    PutDword(WS_CHILD | WS_VISIBLE | style);
    PutDword(0);
    PutBounds(x, y, width, height);
    words_.push_back(id);
    words_.push_back(0xFFFF);
    words_.push_back(classAtom);
    PutText(text);
    words_.push_back(0);  // no creation data
  }

  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  void PutDword(DWORD value) {
    words_.push_back(LOWORD(value));
    words_.push_back(HIWORD(value));
  }
  void PutBounds(short x, short y, short width, short height) {
    for (short value : {x, y, width, height}) words_.push_back(static_cast<WORD>(value));
  }
  void PutText(std::wstring_view text) {
    words_.insert(words_.end(), text.begin(), text.end());
    words_.push_back(0);
  }

  // std::vector's storage is aligned for any fundamental type, so the template starts on a DWORD.
  std::vector<WORD> words_;
};

struct PasswordRequest {
  std::wstring prompt;
  size_t maxLength = 0;
  std::optional<std::string> password;
};

INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* request = reinterpret_cast<PasswordRequest*>(::GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      request = reinterpret_cast<PasswordRequest*>(lParam);
      ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      ::SetDlgItemTextW(dialog, kPromptId, request->prompt.c_str());
      ::SendDlgItemMessageW(dialog, kPasswordId, EM_SETLIMITTEXT, request->maxLength, 0);
      return TRUE;  // the focus goes to the first tab stop, the password field
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        HWND field = ::GetDlgItem(dialog, kPasswordId);
        std::wstring typed(static_cast<size_t>(::GetWindowTextLengthW(field)) + 1, L'\0');
        typed.resize(static_cast<size_t>(::GetWindowTextW(field, typed.data(), static_cast<int>(typed.size()))));
        request->password = win32::Narrow(typed);
        ::SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
        ::EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        ::EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

std::optional<std::string> AskPassword(const std::string& caption, const std::string& prompt, size_t maxLength) {
  DialogTemplate dialog(win32::Widen(caption), 214, 66, 4);
  dialog.AddItem(kStaticAtom, L"", SS_LEFT | SS_NOPREFIX, 7, 7, 200, 16, kPromptId);
  dialog.AddItem(kEditAtom, L"", WS_BORDER | WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, 7, 26, 200, 12, kPasswordId);
  dialog.AddItem(kButtonAtom, L"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 103, 45, 50, 14, IDOK);
  dialog.AddItem(kButtonAtom, L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, 157, 45, 50, 14, IDCANCEL);

  PasswordRequest request{win32::Widen(prompt), maxLength, std::nullopt};
  const INT_PTR result = ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), dialog.Get(), win32::DialogOwner(),
                                                   PasswordDialogProc, reinterpret_cast<LPARAM>(&request));
  if (result != IDOK) return std::nullopt;
  return request.password;
}

}  // namespace zura::platform::ui
