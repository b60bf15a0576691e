#pragma once
// The five token values of a storage client and the provisioned token block that carries them:
// INI text with the section "TOKENS" and one key per value, each value in our persisted form.

#include <array>
#include <string>
#include <string_view>

namespace zura::storage {

struct TTokenValues {
  std::string AccessToken;
  std::string AuthToken;
  std::string AccessTokenSecret;
  std::string AuthTokenSecret;
  std::string RefreshToken;

  bool operator==(const TTokenValues&) const = default;
};

// The keys in the order the block and the token file list them, with the value each one holds.
struct TokenKey {
  const char* name;
  std::string TTokenValues::*value;
};
inline constexpr std::array<TokenKey, 5> kTokenKeys = {{
    {"ACCESS_TOKEN", &TTokenValues::AccessToken},
    {"AUTH_TOKEN", &TTokenValues::AuthToken},
    {"ACCESS_TOKEN_SECRET", &TTokenValues::AccessTokenSecret},
    {"AUTH_TOKEN_SECRET", &TTokenValues::AuthTokenSecret},
    {"REFRESH_TOKEN", &TTokenValues::RefreshToken},
}};

// Reads the block as an INI file of that content would be read: an absent key gives an empty
// value, and so does a value that is not in the persisted form.
TTokenValues ReadTokenBlock(std::string_view blockBytes, std::string_view section);

// The block for the given values: ASCII, no byte-order mark, "[TOKENS]" and the five keys, each
// line ended by CR LF.
std::string MakeTokenBlock(const TTokenValues& values);

}  // namespace zura::storage
