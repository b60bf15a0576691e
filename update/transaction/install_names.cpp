/*
 * Builds the names the update uses from plain text, and recognises them again by their shape.
 * Making and recognising share the same prefix, suffix and id length constants, so a change to one
 * of these reaches both sides. A backup is told apart by its version and time, a discarded file by
 * random digits.
 */
#include "update/transaction/install_names.h"

#include <cstdio>

#include "platform/crypto.h"
#include "platform/file.h"
#include "platform/file_name_order.h"
#include "zip/unpack.h"

namespace zura {

namespace {

constexpr std::string_view kBackupPrefix = "Backup.[v.";
constexpr std::string_view kDiscardedPrefix = "ZuRa.Updater.discarded-";
constexpr std::string_view kDiscardedSuffix = ".old";
constexpr size_t kDiscardedIdSize = 16;

// Empty text passes as well, so the caller has to check the length itself.
bool IsLowerHex(std::string_view text) {
  for (const char c : text) {
    if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return false;
  }
  return true;
}

}  // namespace

std::string BackupFolderPath(std::string_view programFolder, std::string_view serverVersion,
                             const platform::LocalDateTime& moment) {
  char stamp[32];
  // 5 March 2024, 09:07:02 gives "05.03.24 09.07.02". Dots stand between the time's parts because
  // Windows allows no colon in a file name. The journal's parser checks this exact shape, so the
  // two must change together.
  std::snprintf(stamp, sizeof stamp, "%02d.%02d.%02d %02d.%02d.%02d", moment.day, moment.month, moment.year % 100,
                moment.hour, moment.minute, moment.second);
  std::string path(programFolder);
  path.append(kBackupPrefix).append(serverVersion).append("].").append(stamp).append("\\");
  return path;
}

bool IsBackupFolderName(std::string_view name) { return name.starts_with(kBackupPrefix); }

bool IsUninstallerFileName(std::string_view name) {
  return platform::SameFileName(name, "unins000.exe") || platform::SameFileName(name, "unins000.dat");
}

bool IsUpdateTemporaryName(std::string_view name) {
  return zip::IsUnpackTemporaryName(name) || platform::IsLeftoverOfReplacingWriter(name) || IsDiscardedFileName(name);
}

std::string DiscardedFileName() {
  static const char kDigits[] = "0123456789abcdef";
  std::string id;
  for (const char byte : platform::RandomBytes(kDiscardedIdSize / 2)) {
    // High half first: the byte 0xA7 becomes "a7", and eight bytes fill the sixteen digits.
    id.push_back(kDigits[(static_cast<unsigned char>(byte) >> 4) & 0xF]);
    id.push_back(kDigits[static_cast<unsigned char>(byte) & 0xF]);
  }
  return std::string(kDiscardedPrefix) + id + std::string(kDiscardedSuffix);
}

bool IsDiscardedFileName(std::string_view name) {
  if (!name.starts_with(kDiscardedPrefix) || !name.ends_with(kDiscardedSuffix)) return false;
  // The prefix ends in "-" and the suffix starts at its only ".", so the two cannot overlap and
  // the length cannot drop below zero.
  const std::string_view id = name.substr(kDiscardedPrefix.size(), name.size() - kDiscardedPrefix.size() - kDiscardedSuffix.size());
  return id.size() == kDiscardedIdSize && IsLowerHex(id);
}

std::string PackageBaseName(std::string_view packageFileName) {
  // Without a dot rfind gives npos, which substr takes as the whole name; "app.1.2.zip" gives
  // "app.1.2".
  return std::string(packageFileName.substr(0, packageFileName.rfind('.')));
}

std::string_view NameOfPath(std::string_view path) {
  const size_t separator = path.rfind('\\');
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string InstallationRecordPath(std::string_view exePath) {
  const size_t nameStart = exePath.rfind('\\') == std::string_view::npos ? 0 : exePath.rfind('\\') + 1;
  const size_t dot = exePath.rfind('.');
  // A dot before the name belongs to a folder: "C:\Apps.v2\tool" becomes "C:\Apps.v2\tool.inf",
  // not "C:\Apps.inf".
  const size_t stem = dot != std::string_view::npos && dot >= nameStart ? dot : exePath.size();
  return std::string(exePath.substr(0, stem)) + ".inf";
}

}  // namespace zura
