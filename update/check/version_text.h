#pragma once
// The version texts of the check: the installed version from the installation record and the
// server version cut out of the package's file name.

#include <optional>
#include <string>
#include <string_view>

namespace zura {

// The version text of a package file name: for a name that starts with "zura program" (ASCII case
// ignored) at most 10 characters from its 14th on, without ".zip", ".rar" and ".txt" (case
// ignored), points turned into commas. Any other name is returned whole.
std::string ServerVersionFromPackageName(std::string_view fileName);

// The version as a package file name carries it: the text that ServerVersionFromPackageName cuts
// out, before its points become commas ("1.25" for "ZuRa program 1.25.zip"). This is the version a
// package's signature must name. Nothing for a name without the managed program's name.
std::optional<std::string> PackageNameVersion(std::string_view fileName);

// The release naming the vendor's tools keep to: "ZuRa program " + version + ".zip", the version
// digits, one point and digits, which the updater reads back from the name unchanged (at most 10
// characters, and not cut inside ".zip").
bool IsReleaseVersion(std::string_view version);
std::string ReleasePackageName(std::string_view version);
// The version of a file name in the release naming; nothing for any other name.
std::optional<std::string> ReleaseVersionOfPackageName(std::string_view fileName);

// Whether a package name starts with the managed program's name; only such names are cut down.
bool HasPackagePrefix(std::string_view fileName);

// The installed version in the comma form that the installation record keeps ("1.25" -> "1,25").
std::string CommaVersion(std::string_view version);

// The number a version text stands for, whatever the user's locale: digits with at most one
// decimal separator, "." or ",", and an optional sign, spaces around it allowed. Nothing for an
// empty text, letters, or two separators.
std::optional<double> ParseVersionNumber(std::string_view text);

}  // namespace zura
