#include "platform/crypto.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/unique_handles.h"
#include "platform/system_sha256.h"

namespace zura::platform {

namespace {

struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr char kBlobVersion = 1;

[[noreturn]] void Fail(const std::string& what) { throw CryptoError(what); }

std::string KeyFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/zura-updater";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') Fail("Cannot protect data: no home folder for the user's key");
  return std::string(home) + "/.config/zura-updater";
}

void MakeFolder(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      Fail("Cannot create " + part + ": " + std::strerror(errno));
    if (slash == std::string::npos) return;
  }
}

std::string ReadKey(const std::string& path) {
  const posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.Get() < 0) Fail("Cannot read the user's key " + path + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0) {
    // A key others can read (or that is not ours) protects nothing.
    Fail("The user's key " + path + " is not private to the user");
  }
  std::string key(kKeySize, '\0');
  if (::read(fd.Get(), key.data(), key.size()) != static_cast<ssize_t>(key.size())) {
    Fail("The user's key " + path + " is damaged");
  }
  return key;
}

// The user's key, made on first use. Two processes making it at once agree on one: each writes
// its own candidate and links it into place, and the loser reads the winner's.
std::string UserKey() {
  const std::string folder = KeyFolder();
  const std::string path = folder + "/user.key";
  if (::access(path.c_str(), F_OK) == 0) return ReadKey(path);
  MakeFolder(folder);
  const std::string candidate = path + "." + std::to_string(::getpid()) + ".new";
  {
    const posix::UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.Get() < 0) Fail("Cannot create the user's key " + candidate + ": " + std::strerror(errno));
    const std::string key = RandomBytes(kKeySize);
    if (::write(fd.Get(), key.data(), key.size()) != static_cast<ssize_t>(key.size()) || ::fsync(fd.Get()) != 0) {
      ::unlink(candidate.c_str());
      Fail("Cannot write the user's key " + candidate);
    }
  }
  const int linked = ::link(candidate.c_str(), path.c_str());
  const int linkError = errno;
  ::unlink(candidate.c_str());
  if (linked != 0 && linkError != EEXIST) Fail("Cannot store the user's key " + path + ": " + std::strerror(linkError));
  return ReadKey(path);
}

const unsigned char* Bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* Bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

}  // namespace

std::string RandomBytes(size_t count) {
  std::string bytes(count, '\0');
  if (count != 0 && RAND_bytes(Bytes(bytes), static_cast<int>(count)) != 1) Fail("No random bytes from the system");
  return bytes;
}

namespace detail {

struct SystemSha256::Handle {
  DigestContext context{EVP_MD_CTX_new()};
};

// OpenSSL picks the SHA extensions by itself, and its code hashes about half as fast again as ours
// (1 GiB: 0.66 s against 0.95 s on the bench machine).
bool SystemSha256::UsesProcessorInstructions() { return true; }

SystemSha256::SystemSha256() : handle_(std::make_unique<Handle>()) {
  if (!handle_->context || EVP_DigestInit_ex(handle_->context.get(), EVP_sha256(), nullptr) != 1)
    Fail("SHA-256 unavailable");
}

SystemSha256::~SystemSha256() = default;

void SystemSha256::Update(std::string_view bytes) {
  if (EVP_DigestUpdate(handle_->context.get(), bytes.data(), bytes.size()) != 1) Fail("SHA-256 failed");
}

Sha256Digest SystemSha256::Finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(handle_->context.get(), digest.data(), &length) != 1 || length != digest.size() ||
      EVP_DigestInit_ex(handle_->context.get(), EVP_sha256(), nullptr) != 1) {
    Fail("SHA-256 failed");
  }
  return digest;
}

}  // namespace detail

// Blob: version byte, nonce, tag, ciphertext; AES-256-GCM under the user's key.
std::string ProtectForUser(std::string_view plain) {
  const std::string key = UserKey();
  const std::string nonce = RandomBytes(kNonceSize);
  std::string blob =
      std::string(1, kBlobVersion) + nonce + std::string(kTagSize, '\0') + std::string(plain.size(), '\0');
  unsigned char* tag = Bytes(blob) + 1 + kNonceSize;
  unsigned char* cipherText = tag + kTagSize;
  const CipherContext context(EVP_CIPHER_CTX_new());
  int length = 0;
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), Bytes(nonce)) != 1 ||
      EVP_EncryptUpdate(context.get(), cipherText, &length, Bytes(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), cipherText + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1) {
    Fail("Cannot protect data for the user");
  }
  return blob;
}

std::optional<std::string> UnprotectForUser(std::string_view blob) {
  if (blob.size() < 1 + kNonceSize + kTagSize || blob[0] != kBlobVersion) return std::nullopt;
  const std::string key = UserKey();
  const std::string_view nonce = blob.substr(1, kNonceSize);
  std::string tag(blob.substr(1 + kNonceSize, kTagSize));
  const std::string_view cipherText = blob.substr(1 + kNonceSize + kTagSize);
  std::string plain(cipherText.size(), '\0');
  const CipherContext context(EVP_CIPHER_CTX_new());
  int length = 0;
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), Bytes(nonce)) != 1 ||
      EVP_DecryptUpdate(context.get(), Bytes(plain), &length, Bytes(cipherText), static_cast<int>(cipherText.size())) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(context.get(), Bytes(plain) + length, &length) != 1) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace zura::platform
