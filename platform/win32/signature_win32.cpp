#include "platform/signature.h"

#include <windows.h>
// After windows.h:
#include <bcrypt.h>

#include <cstring>
#include <vector>

#include "platform/win32/unique_handle.h"

namespace zura::platform {

namespace {

constexpr ULONG kCoordinateSize = 32;

[[noreturn]] void Fail(const std::string& what, long status) {
  throw CryptoError(what + " (status " + std::to_string(status) + ")");
}

struct KeyHandleTraits {
  using Type = BCRYPT_KEY_HANDLE;
  static Type InvalidValue() noexcept { return nullptr; }
  static void Free(Type handle) noexcept { ::BCryptDestroyKey(handle); }
};
using ScopedKeyHandle = win32::UniqueHandle<KeyHandleTraits>;

// Opened once and kept for the process's life, as the system advises.
BCRYPT_ALG_HANDLE EcdsaProvider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    const NTSTATUS status = ::BCryptOpenAlgorithmProvider(&handle, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) Fail("ECDSA P-256 unavailable", status);
    return handle;
  }();
  return provider;
}

// CNG's key blob: a BCRYPT_ECCKEY_BLOB header, then X and Y, then (private blobs only) d.
std::vector<UCHAR> KeyBlob(ULONG magic, std::string_view publicPoint, std::string_view privateScalar) {
  const BCRYPT_ECCKEY_BLOB header{magic, kCoordinateSize};
  std::vector<UCHAR> blob(sizeof header + publicPoint.size() - 1 + privateScalar.size());
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, publicPoint.data() + 1, publicPoint.size() - 1);
  std::memcpy(blob.data() + sizeof header + publicPoint.size() - 1, privateScalar.data(), privateScalar.size());
  return blob;
}

ScopedKeyHandle ImportKey(const wchar_t* blobType, std::vector<UCHAR> blob, const char* what) {
  BCRYPT_KEY_HANDLE key = nullptr;
  const NTSTATUS status = ::BCryptImportKeyPair(EcdsaProvider(), nullptr, blobType, &key, blob.data(),
                                                static_cast<ULONG>(blob.size()), 0);
  ::SecureZeroMemory(blob.data(), blob.size());
  if (!BCRYPT_SUCCESS(status)) Fail(what, status);
  return ScopedKeyHandle(key);
}

void CheckPoint(std::string_view publicPoint) {
  if (publicPoint.size() != kEcdsaP256PublicPointSize || publicPoint[0] != '\x04') {
    throw CryptoError("The public key is not an uncompressed P-256 point");
  }
}

}  // namespace

EcdsaP256KeyPair GenerateEcdsaP256KeyPair() {
  BCRYPT_KEY_HANDLE handle = nullptr;
  NTSTATUS status = ::BCryptGenerateKeyPair(EcdsaProvider(), &handle, 256, 0);
  if (!BCRYPT_SUCCESS(status)) Fail("Cannot generate a P-256 key", status);
  const ScopedKeyHandle key(handle);
  status = ::BCryptFinalizeKeyPair(key.Get(), 0);
  if (!BCRYPT_SUCCESS(status)) Fail("Cannot generate a P-256 key", status);

  std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 3 * kCoordinateSize);
  ULONG written = 0;
  status = ::BCryptExportKey(key.Get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(), static_cast<ULONG>(blob.size()),
                             &written, 0);
  if (!BCRYPT_SUCCESS(status) || written != blob.size()) Fail("Cannot read the new P-256 key", status);
  const auto* bytes = reinterpret_cast<const char*>(blob.data()) + sizeof(BCRYPT_ECCKEY_BLOB);
  EcdsaP256KeyPair pair;
  pair.publicPoint = "\x04" + std::string(bytes, 2 * kCoordinateSize);
  pair.privateScalar.assign(bytes + 2 * kCoordinateSize, kCoordinateSize);
  ::SecureZeroMemory(blob.data(), blob.size());
  return pair;
}

std::string SignEcdsaP256(const EcdsaP256KeyPair& key, const Sha256Digest& digest) {
  CheckPoint(key.publicPoint);
  if (key.privateScalar.size() != kEcdsaP256PrivateScalarSize) throw CryptoError("The private key is not a P-256 scalar");
  const ScopedKeyHandle handle = ImportKey(
      BCRYPT_ECCPRIVATE_BLOB, KeyBlob(BCRYPT_ECDSA_PRIVATE_P256_MAGIC, key.publicPoint, key.privateScalar),
      "The key is not a P-256 key pair");
  std::string signature(kEcdsaP256SignatureSize, '\0');
  ULONG written = 0;
  const NTSTATUS status = ::BCryptSignHash(handle.Get(), nullptr, const_cast<PUCHAR>(digest.data()),
                                           static_cast<ULONG>(digest.size()), reinterpret_cast<PUCHAR>(signature.data()),
                                           static_cast<ULONG>(signature.size()), &written, 0);
  if (!BCRYPT_SUCCESS(status) || written != signature.size()) Fail("Cannot sign with the P-256 key", status);
  return signature;
}

bool VerifyEcdsaP256(std::string_view publicPoint, const Sha256Digest& digest, std::string_view signature) {
  CheckPoint(publicPoint);
  const ScopedKeyHandle key = ImportKey(BCRYPT_ECCPUBLIC_BLOB, KeyBlob(BCRYPT_ECDSA_PUBLIC_P256_MAGIC, publicPoint, {}),
                                        "The public key is not a point on the P-256 curve");
  if (signature.size() != kEcdsaP256SignatureSize) return false;
  // STATUS_INVALID_SIGNATURE for a wrong signature; any other failure is no better.
  const NTSTATUS status = ::BCryptVerifySignature(
      key.Get(), nullptr, const_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()),
      reinterpret_cast<PUCHAR>(const_cast<char*>(signature.data())), static_cast<ULONG>(signature.size()), 0);
  return BCRYPT_SUCCESS(status);
}

}  // namespace zura::platform
