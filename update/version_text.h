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

// Whether a package name starts with the managed program's name; only such names are cut down.
bool HasPackagePrefix(std::string_view fileName);

// The installed version in the comma form that the installation record keeps ("1.25" -> "1,25").
std::string CommaVersion(std::string_view version);

// The number a version text stands for, whatever the user's locale: digits with at most one
// decimal separator, "." or ",", and an optional sign, spaces around it allowed. Nothing for an
// empty text, letters, or two separators.
std::optional<double> ParseVersionNumber(std::string_view text);

}  // namespace zura
