#pragma once
// Bytes written as text: lower-case hex, and standard base64 (RFC 4648, with padding).

#include <optional>
#include <string>
#include <string_view>

namespace zura {

std::string ToHex(std::string_view bytes);
std::string ToBase64(std::string_view bytes);
// Nothing when the text is not well-formed base64.
std::optional<std::string> FromBase64(std::string_view text);

}  // namespace zura
