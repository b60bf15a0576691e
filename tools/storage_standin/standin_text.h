#pragma once
// Small text and encoding helpers of the storage stand-in, and the JSON form of its settings.

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tools/storage_standin/storage_standin.h"

namespace zura::standin {

std::string Trim(std::string_view text);

// application/x-www-form-urlencoded: "+" is a space, %XX a byte; a repeated name keeps its first value.
std::map<std::string, std::string> ParseForm(std::string_view body);
std::string EncodeQuery(std::string_view text);

std::string DecodeBase64(std::string_view text);
// PKCE's S256 challenge of a verifier: base64url of its SHA-256, without padding.
std::string Base64UrlSha256(std::string_view verifier);

// http://127.0.0.1[:port]/..., http://localhost..., http://[::1]...: the only places a sign-in may
// send its code to.
bool IsLoopbackRedirect(std::string_view uri);

void WriteWholeFile(const std::filesystem::path& path, std::string_view bytes);

// Applies the JSON keys of storage_standin.h to settings; throws std::invalid_argument for an unknown
// key or a value of the wrong type, so a typo in a test fails loudly.
void ApplySettingsJson(const nlohmann::json& object, Settings& settings);

}  // namespace zura::standin
