#pragma once
// The system's own SHA-256 (Windows: BCrypt; natively OpenSSL), which the platform's Sha256
// (crypto.h) uses where the processor cannot hash by itself (sha256_blocks.h).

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

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace zura::platform::detail
