/*
 * Provides random bytes, incremental SHA-256 and per-user data protection through the Windows
 * cryptography libraries. Update may be called repeatedly with pieces of the data; Finish returns
 * the digest and installs a new hash, so the same object can start over. A failing system call
 * becomes a CryptoError, except in UnprotectForUser, which returns no value.
 */
#include "platform/crypto.h"

#include <windows.h>
// After windows.h:
#include <bcrypt.h>
#include <dpapi.h>

#include <algorithm>

#include "platform/system_sha256.h"
#include "platform/win32/unique_handle.h"

namespace zura::platform {

namespace {

[[noreturn]] void Fail(const std::string& what, long status) {
  throw CryptoError(what + " (status " + std::to_string(status) + ")");
}

struct HashHandleTraits {
  using Type = BCRYPT_HASH_HANDLE;
  static Type InvalidValue() noexcept { return nullptr; }
  static void Free(Type handle) noexcept { ::BCryptDestroyHash(handle); }
};
using ScopedHashHandle = win32::UniqueHandle<HashHandleTraits>;

// The algorithm provider is opened once and kept for the process's life, as the system advises.
BCRYPT_ALG_HANDLE Sha256Provider() {
  // If opening fails, the exception leaves the static uninitialised and the next call tries again.
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    const NTSTATUS status = ::BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) Fail("SHA-256 unavailable", status);
    return handle;
  }();
  return provider;
}

ScopedHashHandle NewHash() {
  BCRYPT_HASH_HANDLE handle = nullptr;
  // No buffer is passed for the hash object, so the library allocates its memory and
  // BCryptDestroyHash releases it.
  const NTSTATUS status = ::BCryptCreateHash(Sha256Provider(), &handle, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) Fail("SHA-256 unavailable", status);
  return ScopedHashHandle(handle);
}

// Frees what CryptProtectData and CryptUnprotectData hand back.
struct LocalBlob {
  // Null until a call succeeds, so the destructor has nothing to free after a failure.
  DATA_BLOB blob{};
  LocalBlob() = default;
  // A copy would free the same memory twice.
  LocalBlob(const LocalBlob&) = delete;
  LocalBlob& operator=(const LocalBlob&) = delete;
  ~LocalBlob() {
    if (blob.pbData != nullptr) ::LocalFree(blob.pbData);
  }
  std::string Bytes() const { return std::string(reinterpret_cast<const char*>(blob.pbData), blob.cbData); }
};

DATA_BLOB InputBlob(std::string_view bytes) {
  // DATA_BLOB has no const form, hence the cast. The blob only points at the bytes, so they must
  // outlive the system call that uses it.
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

std::string RandomBytes(size_t count) {
  std::string bytes(count, '\0');
  // This flag requires the null algorithm handle.
  const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(count),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) Fail("No random bytes from the system", status);
  return bytes;
}

namespace detail {

struct SystemSha256::Handle {
  // Opens the hash as the object is built, so constructing a SystemSha256 can throw.
  ScopedHashHandle hash = NewHash();
};

// Wine's BCrypt hashes in plain C, at about 200 MB/s.
bool SystemSha256::UsesProcessorInstructions() { return false; }

SystemSha256::SystemSha256() : handle_(std::make_unique<Handle>()) {}

SystemSha256::~SystemSha256() = default;

void SystemSha256::Update(std::string_view bytes) {
  while (!bytes.empty()) {
    // The length parameter is 32 bits wide, so larger input goes in pieces of at most 1 GiB: 2.5
    // GiB takes three rounds.
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(bytes.size(), 1u << 30));
    const NTSTATUS status =
        ::BCryptHashData(handle_->hash.Get(), reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), chunk, 0);
    if (!BCRYPT_SUCCESS(status)) Fail("SHA-256 failed", status);
    bytes.remove_prefix(chunk);
  }
}

Sha256Digest SystemSha256::Finish() {
  Sha256Digest digest{};
  const NTSTATUS status = ::BCryptFinishHash(handle_->hash.Get(), digest.data(), digest.size(), 0);
  if (!BCRYPT_SUCCESS(status)) Fail("SHA-256 failed", status);
  // A finished hash accepts no more data, so a new one must take its place.
  handle_->hash = NewHash();
  return digest;
}

}  // namespace detail

std::string ProtectForUser(std::string_view plain) {
  DATA_BLOB input = InputBlob(plain);
  LocalBlob output;
  // With UI forbidden, the call fails where it would otherwise prompt. Without the local-machine
  // flag, the result is bound to the current user.
  if (!::CryptProtectData(&input, L"", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output.blob)) {
    Fail("Cannot protect data for the user", static_cast<long>(::GetLastError()));
  }
  // The bytes are copied into the string before LocalBlob's destructor frees the system's buffer.
  return output.Bytes();
}

std::optional<std::string> UnprotectForUser(std::string_view blob) {
  DATA_BLOB input = InputBlob(blob);
  LocalBlob output;
  // Damaged data or data protected for another user ends here, so callers must expect no value.
  if (!::CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output.blob)) {
    return std::nullopt;
  }
  return output.Bytes();
}

}  // namespace zura::platform
