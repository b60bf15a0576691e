#pragma once
// File names as Windows treats them, decided the same way on every system: which names Windows
// would take for another name or for a device, and which two names it takes for one. What a
// signed package and the update's journal may name follows these rules, so the vendor's signing
// tool on Linux, the updater on Windows and the native tests agree on every name. Nothing here
// asks the system: platform/file_name_order.h is the system's own comparison.

#include <cstddef>
#include <string_view>

namespace zura::platform {

// The longest name NTFS keeps, in UTF-16 units.
inline constexpr size_t kWindowsNameMaxUnits = 255;

// Whether Windows keeps this one name (a file's or a folder's, no separator) exactly as written,
// for a file and not a device: well-formed UTF-8 of 1 to 255 UTF-16 units, no control character
// (below U+0020, or DEL), none of < > : " / \ | ? *, no dot or space at its end (Windows drops
// them: "a.txt." opens "a.txt", so "." and ".." are out too), and not a device name: CON, PRN,
// AUX, NUL, COM0 to COM9, LPT0 to LPT9, COM and LPT with a superscript 1, 2 or 3, CONIN$ and
// CONOUT$, in any case, alone or before an extension (Windows looks at the part before the first
// dot, spaces at its end dropped: "nul.txt" and "Com1 .log" are devices too).
bool IsPlainWindowsName(std::string_view name);

// A UTF-16 unit upper-cased as names are compared with case ignored: Unicode's simple upper-case
// mapping, unit by unit (surrogates stay as they are). That is Windows' table and a few dozen units
// more: letters whose upper case has another lower case (the dotless i, the long s, the final
// sigma, the micro sign, the titlecase digraphs...), which Windows keeps apart. So two names Windows
// takes for one are always one here; the Windows tests hold every unit of the basic plane to that.
char16_t WindowsUpperCase(char16_t unit);

// Negative, zero or positive as a sorts before, with or after b when compared as Windows compares
// file names with case ignored (the ordinal comparison of CompareStringOrdinal, which NTFS
// follows): UTF-16 unit by unit, each upper-cased by WindowsUpperCase. Ill-formed UTF-8 compares
// as U+FFFD.
int CompareWindowsNames(std::string_view a, std::string_view b);

inline bool SameWindowsName(std::string_view a, std::string_view b) { return CompareWindowsNames(a, b) == 0; }

}  // namespace zura::platform
