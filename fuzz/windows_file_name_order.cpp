// The file system's order of names as Windows has it, for fuzzers that check the update's rules
// as they hold there: case ignored (platform/windows_names.h), whatever system the fuzzer runs on.
// Linked instead of the system's own platform/posix/file_name_order_posix.cpp.

#include "platform/file_name_order.h"
#include "platform/windows_names.h"

namespace zura::platform {

int CompareFileNames(std::string_view a, std::string_view b) { return CompareWindowsNames(a, b); }

}  // namespace zura::platform
