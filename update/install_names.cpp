#include "update/install_names.h"

#include <cstdio>

namespace zura {

namespace {

constexpr std::string_view kBackupPrefix = "Backup.[v.";

}  // namespace

std::string BackupFolderPath(std::string_view programFolder, std::string_view serverVersion,
                             const platform::LocalDateTime& moment) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d.%02d.%02d %02d.%02d.%02d", moment.day, moment.month, moment.year % 100,
                moment.hour, moment.minute, moment.second);
  std::string path(programFolder);
  path.append(kBackupPrefix).append(serverVersion).append("].").append(stamp).append("\\");
  return path;
}

bool IsBackupFolderName(std::string_view name) { return name.starts_with(kBackupPrefix); }

std::string PackageBaseName(std::string_view packageFileName) {
  return std::string(packageFileName.substr(0, packageFileName.rfind('.')));
}

std::string_view NameOfPath(std::string_view path) {
  const size_t separator = path.rfind('\\');
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string InstallationRecordPath(std::string_view exePath) {
  const size_t nameStart = exePath.rfind('\\') == std::string_view::npos ? 0 : exePath.rfind('\\') + 1;
  const size_t dot = exePath.rfind('.');
  const size_t stem = dot != std::string_view::npos && dot >= nameStart ? dot : exePath.size();
  return std::string(exePath.substr(0, stem)) + ".inf";
}

}  // namespace zura
