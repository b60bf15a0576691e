#include <windows.h>

#include "platform/file_name_order.h"
#include "platform/win32/wide_text.h"

namespace zura::platform {

int CompareFileNames(std::string_view a, std::string_view b) {
  const std::wstring wideA = win32::Widen(a);
  const std::wstring wideB = win32::Widen(b);
  // The ordinal comparison with case ignored upper-cases as the file system's own table does, not
  // by the user's language.
  switch (::CompareStringOrdinal(wideA.data(), static_cast<int>(wideA.size()), wideB.data(),
                                 static_cast<int>(wideB.size()), TRUE)) {
    case CSTR_LESS_THAN: return -1;
    case CSTR_EQUAL: return 0;
    default: return 1;
  }
}

}  // namespace zura::platform
