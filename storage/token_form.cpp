#include "storage/token_form.h"

#include <array>
#include <cstdint>

namespace zura::storage {

namespace {

// Base 32 over a fixed permutation of 32 of the allowed characters: base 64 would need 64 symbols
// and letters, digits and "/" give only 63. Every byte is first mixed with a fixed key stream.
constexpr char kAlphabet[] = "Qm7ZcK/x9TfLb2RwVh8NpJ5dGs4YkEa3";
static_assert(sizeof kAlphabet == 33);

constexpr std::array<int8_t, 256> SymbolValues() {
  std::array<int8_t, 256> values{};
  for (auto& value : values) value = -1;
  for (int i = 0; i < 32; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return values;
}

// A small linear congruential stream: enough to hide a token's shape, nothing more.
class KeyStream {
 public:
  uint8_t Next() {
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<uint8_t>(state_ >> 16);
  }

 private:
  uint32_t state_ = 0x5A75u;
};

}  // namespace

std::string ToPersistedTokenForm(std::string_view token) {
  std::string text;
  text.reserve((token.size() * 8 + 4) / 5);
  KeyStream key;
  uint32_t bits = 0;
  int count = 0;
  for (const char c : token) {
    bits = (bits << 8) | (static_cast<uint8_t>(c) ^ key.Next());
    count += 8;
    while (count >= 5) {
      count -= 5;
      text += kAlphabet[(bits >> count) & 0x1F];
    }
  }
  if (count > 0) text += kAlphabet[(bits << (5 - count)) & 0x1F];
  return text;
}

std::optional<std::string> FromPersistedTokenForm(std::string_view text) {
  static constexpr std::array<int8_t, 256> kValues = SymbolValues();
  std::string token;
  token.reserve(text.size() * 5 / 8);
  KeyStream key;
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const int value = kValues[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    bits = (bits << 5) | static_cast<uint32_t>(value);
    count += 5;
    if (count >= 8) {
      count -= 8;
      token += static_cast<char>(((bits >> count) & 0xFF) ^ key.Next());
    }
  }
  // What is left must be the zero padding of the last symbol, shorter than one byte.
  if (count >= 5 || (bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return token;
}

}  // namespace zura::storage
