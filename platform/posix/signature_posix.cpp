#include "platform/signature.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

namespace zura::platform {

namespace {

struct OpenSslDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
  void operator()(OSSL_PARAM_BLD* builder) const { OSSL_PARAM_BLD_free(builder); }
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
  void operator()(BIGNUM* number) const { BN_clear_free(number); }
  void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};
template <typename T>
using Owned = std::unique_ptr<T, OpenSslDeleter>;

constexpr size_t kCoordinateSize = 32;
constexpr char kGroupName[] = "P-256";

[[noreturn]] void Fail(const std::string& what) { throw CryptoError(what); }

const unsigned char* Bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// A key made from raw parts; selection is EVP_PKEY_PUBLIC_KEY or EVP_PKEY_KEYPAIR. The point is
// checked to lie on the curve, which fromdata alone does not do.
Owned<EVP_PKEY> KeyFromParts(std::string_view publicPoint, std::string_view privateScalar, int selection) {
  if (publicPoint.size() != kEcdsaP256PublicPointSize || publicPoint[0] != '\x04') {
    Fail("The public key is not an uncompressed P-256 point");
  }
  const Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
  Owned<BIGNUM> scalar;
  if (!builder || OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicPoint.data(), publicPoint.size()) != 1) {
    Fail("Cannot build the P-256 key");
  }
  if (selection == EVP_PKEY_KEYPAIR) {
    if (privateScalar.size() != kEcdsaP256PrivateScalarSize) Fail("The private key is not a P-256 scalar");
    scalar.reset(BN_bin2bn(Bytes(privateScalar), static_cast<int>(privateScalar.size()), nullptr));
    if (!scalar || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1) {
      Fail("Cannot build the P-256 key");
    }
  }
  const Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder.get()));
  const Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* made = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &made, selection, params.get()) != 1) {
    Fail("The key is not a P-256 key");
  }
  Owned<EVP_PKEY> key(made);
  const Owned<EVP_PKEY_CTX> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check) Fail("Cannot check the P-256 key");
  if (selection == EVP_PKEY_KEYPAIR) {
    if (EVP_PKEY_pairwise_check(check.get()) != 1) Fail("The private key does not belong to its public key");
  } else if (EVP_PKEY_public_check(check.get()) != 1) {
    Fail("The public key is not a point on the P-256 curve");
  }
  return key;
}

std::string PaddedBytes(const BIGNUM* number) {
  std::string bytes(kCoordinateSize, '\0');
  if (BN_bn2binpad(number, reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) < 0) {
    Fail("A P-256 value does not fit 32 bytes");
  }
  return bytes;
}

}  // namespace

EcdsaP256KeyPair GenerateEcdsaP256KeyPair() {
  const Owned<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kGroupName));
  if (!key) Fail("Cannot generate a P-256 key");
  EcdsaP256KeyPair pair;
  pair.publicPoint.assign(kEcdsaP256PublicPointSize, '\0');
  size_t length = 0;
  BIGNUM* scalar = nullptr;
  if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                      reinterpret_cast<unsigned char*>(pair.publicPoint.data()),
                                      pair.publicPoint.size(), &length) != 1 ||
      length != kEcdsaP256PublicPointSize || EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &scalar) != 1) {
    Fail("Cannot read the new P-256 key");
  }
  const Owned<BIGNUM> owned(scalar);
  pair.privateScalar = PaddedBytes(owned.get());
  return pair;
}

std::string SignEcdsaP256(const EcdsaP256KeyPair& key, const Sha256Digest& digest) {
  const Owned<EVP_PKEY> pkey = KeyFromParts(key.publicPoint, key.privateScalar, EVP_PKEY_KEYPAIR);
  const Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
  unsigned char der[80];
  size_t derLength = sizeof der;
  if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_sign(context.get(), der, &derLength, digest.data(), digest.size()) != 1) {
    Fail("Cannot sign with the P-256 key");
  }
  const unsigned char* cursor = der;
  const Owned<ECDSA_SIG> signature(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derLength)));
  if (!signature) Fail("Cannot read the P-256 signature");
  return PaddedBytes(ECDSA_SIG_get0_r(signature.get())) + PaddedBytes(ECDSA_SIG_get0_s(signature.get()));
}

bool VerifyEcdsaP256(std::string_view publicPoint, const Sha256Digest& digest, std::string_view signature) {
  const Owned<EVP_PKEY> key = KeyFromParts(publicPoint, {}, EVP_PKEY_PUBLIC_KEY);
  if (signature.size() != kEcdsaP256SignatureSize) return false;
  Owned<ECDSA_SIG> parsed(ECDSA_SIG_new());
  Owned<BIGNUM> r(BN_bin2bn(Bytes(signature), kCoordinateSize, nullptr));
  Owned<BIGNUM> s(BN_bin2bn(Bytes(signature) + kCoordinateSize, kCoordinateSize, nullptr));
  if (!parsed || !r || !s || ECDSA_SIG_set0(parsed.get(), r.get(), s.get()) != 1) Fail("Cannot read a P-256 signature");
  r.release();  // owned by parsed now
  s.release();
  unsigned char* der = nullptr;
  const int derLength = i2d_ECDSA_SIG(parsed.get(), &der);
  if (derLength <= 0) Fail("Cannot encode a P-256 signature");
  const std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwner(der, [](unsigned char* p) { OPENSSL_free(p); });
  const Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1) {
    Fail("Cannot verify with the P-256 key");
  }
  // 0 is a wrong signature, a negative value one that does not even parse (r or s zero or too
  // large): both are simply not valid.
  return EVP_PKEY_verify(context.get(), der, static_cast<size_t>(derLength), digest.data(), digest.size()) == 1;
}

}  // namespace zura::platform
