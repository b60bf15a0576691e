#pragma once
// The status texts: the user's only progress report and, at the same time, the update cycle's
// state. They are compared exactly: whole text, case-sensitive.

#include <string>
#include <string_view>

namespace zura::status {

inline constexpr std::string_view kConnecting = "Connecting...";
inline constexpr std::string_view kConnected = "Connected!";
inline constexpr std::string_view kChecking = "Checking for latest version...";
inline constexpr std::string_view kChecked = "Checked.";
inline constexpr std::string_view kBackingUp = "New update available, backing up old files...";
inline constexpr std::string_view kDone = "Done!";
// While the first tick undoes an update that the last run left unfinished.
inline constexpr std::string_view kRestoring = "Restoring old files...";
inline constexpr std::string_view kAppIsUpdated = "Your app is updated!";
inline constexpr std::string_view kServerFilesMissing = "Error loading server files.";

inline std::string Downloading(std::string_view packageName) {
  return "Downloading new files...\r\n[" + std::string(packageName) + "]";
}

inline std::string Extracting(std::string_view packageName) {
  return "File [" + std::string(packageName) + "] downloaded. Extracting...";
}

}  // namespace zura::status
