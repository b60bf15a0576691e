#pragma once
// The system's own SHA-256 (Windows: BCrypt; natively OpenSSL), which the platform's Sha256
// (crypto.h) uses where it is at least as fast as the processor's instructions through our own code
// (sha256_blocks.h), or the processor has none.

#include <memory>
#include <string_view>

#include "platform/crypto.h"

namespace zura::platform::detail {

class SystemSha256 {
 public:
  SystemSha256();  // CryptoError when the system has no SHA-256
  ~SystemSha256();
  SystemSha256(const SystemSha256&) = delete;
  SystemSha256& operator=(const SystemSha256&) = delete;

  void Update(std::string_view bytes);  // CryptoError
  Sha256Digest Finish();                // starts over; CryptoError

  // Whether it hashes on the processor's SHA instructions itself, where there are any.
  static bool UsesProcessorInstructions();

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace zura::platform::detail
