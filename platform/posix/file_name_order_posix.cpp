#include "platform/file_name_order.h"

namespace zura::platform {

int CompareFileNames(std::string_view a, std::string_view b) { return a.compare(b); }

}  // namespace zura::platform
