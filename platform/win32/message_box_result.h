#pragma once
// What a MessageBoxW result means to the updater, apart so that it can be checked without a box.

#include "platform/ui/dialogs.h"

namespace zura::platform::ui {

// IDOK, IDYES, IDNO, IDABORT, IDRETRY and IDIGNORE are their buttons; anything else (IDCANCEL from
// Escape or the close box, 0 when no box could be shown) is Closed.
DialogResult FromMessageBoxResult(int result);

}  // namespace zura::platform::ui
