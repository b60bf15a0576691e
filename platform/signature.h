#pragma once
// Digital signatures of the update packages: ECDSA over the curve P-256 with SHA-256 digests.
// Windows: CNG (BCrypt). Natively: OpenSSL's libcrypto. Keys and signatures cross this seam in
// fixed-size raw forms that both systems can take without conversion by the caller.

#include <string>
#include <string_view>

#include "platform/crypto.h"

namespace zura::platform {

// The public key as an uncompressed SEC1 point: 0x04, then X and Y, 32 bytes each, big-endian.
inline constexpr size_t kEcdsaP256PublicPointSize = 65;
// The private key: the secret scalar, 32 bytes, big-endian.
inline constexpr size_t kEcdsaP256PrivateScalarSize = 32;
// A signature: r then s, 32 bytes each, big-endian (what CNG produces; OpenSSL's DER form is
// converted at the seam).
inline constexpr size_t kEcdsaP256SignatureSize = 64;

struct EcdsaP256KeyPair {
  std::string publicPoint;
  std::string privateScalar;
};

// A new key pair from the system's random source. Throws CryptoError.
EcdsaP256KeyPair GenerateEcdsaP256KeyPair();

// Signs a SHA-256 digest. Throws CryptoError when the key is not a P-256 key pair or the system
// cannot sign.
std::string SignEcdsaP256(const EcdsaP256KeyPair& key, const Sha256Digest& digest);

// True only when signature is a valid signature of digest by the holder of publicPoint. A
// signature of the wrong size or with out-of-range values is simply not valid. Throws CryptoError
// when publicPoint is not a 65-byte uncompressed point, and when the system refuses it as not on
// the curve (libcrypto and Windows do; Wine's CNG takes such a point and then finds no signature
// valid): a fault of the caller's key, not of the signature.
bool VerifyEcdsaP256(std::string_view publicPoint, const Sha256Digest& digest, std::string_view signature);

}  // namespace zura::platform
