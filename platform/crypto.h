#pragma once
// Cryptographic services of the system: random bytes, SHA-256, and protection of small secrets for
// the current user account. Windows: BCrypt and CryptProtectData. Natively: OpenSSL's libcrypto,
// with the user's protection key in a file only that user may read.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zura::platform {

class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes from the system's cryptographic random source. Throws CryptoError when it fails.
std::string RandomBytes(size_t count);

using Sha256Digest = std::array<std::uint8_t, 32>;

// An incremental SHA-256. Finish gives the digest and starts over, so one object hashes many
// messages one after the other.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  Sha256Digest Finish();

  static Sha256Digest Of(std::string_view bytes);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Encrypts data so that only the same user account on this machine can read it back.
// Throws CryptoError when the system cannot do it.
std::string ProtectForUser(std::string_view plain);
// The data given to ProtectForUser, or nothing when the blob is damaged or belongs to another
// user or machine.
std::optional<std::string> UnprotectForUser(std::string_view blob);

}  // namespace zura::platform
