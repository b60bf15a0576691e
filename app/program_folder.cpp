/*
 * Cuts the executable's path down to its folder.
 */
#include "app/program_folder.h"

#include "platform/proc.h"

namespace zura {

std::string ProgramFolderOf(std::string_view exePath) {
  const size_t separator = exePath.find_last_of('\\');
  if (separator == std::string_view::npos) return {};
  return std::string(exePath.substr(0, separator + 1));
}

std::string ProgramFolder() { return ProgramFolderOf(platform::CurrentExecutablePath()); }

}  // namespace zura
