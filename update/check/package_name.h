#pragma once
// The listed package's name is the storage's word, and whoever can write to the storage chooses it.
// It becomes part of paths in the program folder (the package file, the top folder brought up), so
// it is used only when it is one plain file name that Windows would take as it is.

#include <string_view>

namespace zura {

// True for a name that Windows accepts as one file name and keeps as written: well-formed UTF-8 of
// at most 255 UTF-16 units, none of "\", "/", ":", "*", "?", "\"", "<", ">", "|" or a control
// character, not "." or "..", no trailing dot or space (Windows would drop them and name another
// file), and no reserved device name (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, also with
// an extension, as "CON.zip", or with spaces before it).
bool IsPlainFileName(std::string_view name);

}  // namespace zura
