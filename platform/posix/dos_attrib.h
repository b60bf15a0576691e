#pragma once
// Where Wine keeps the DOS attribute bits that a Unix file system has no place for: the extended
// attribute "user.DOSATTRIB", holding "0x" and the bits in lower-case hex ("0x2" hidden, "0x6"
// hidden and system), with no terminating NUL. Wine writes only the hidden and system bits there,
// removes the attribute when neither is left, and reads a value only in this form (a trailing NUL
// is accepted, as Samba's older form has one). The read-only bit lives in the Unix write bits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zura::platform::posix {

inline constexpr char kDosAttribName[] = "user.DOSATTRIB";

std::string FormatDosAttrib(std::uint32_t bits);
// Zero for a value Wine would not read.
std::uint32_t ParseDosAttrib(std::string_view value);

// The raw value; nothing when the entry has none or cannot be read.
std::optional<std::string> ReadDosAttrib(const std::string& nativePath);
// Writes the raw value; an empty value removes the attribute. False when the file system refuses.
bool WriteDosAttrib(const std::string& nativePath, std::string_view value);

}  // namespace zura::platform::posix
