#pragma once
// Case changes that touch only the letters A to Z: the updater's name comparisons ignore the case
// of ASCII letters and of nothing else, whatever the user's locale.

#include <string>
#include <string_view>

namespace zura {

std::string AsciiUpperCase(std::string_view text);
std::string AsciiLowerCase(std::string_view text);

}  // namespace zura
