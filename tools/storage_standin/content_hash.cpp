// The service's content hash, on OpenSSL's libcrypto (the stand-in is a native tool only).

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "tools/storage_standin/storage_standin.h"

namespace zura::standin {

namespace {

// Computes SHA-256 over the joined SHA-256 digests of successive 4 MiB blocks, written as 64
// lowercase hex digits. Both public functions drive one ContentHasher: Add as often as needed,
// then Finish once. How the input is cut into Add calls does not change the result. For 5 MiB,
// whole_ hashes 64 bytes: the digest of the first 4 MiB, then that of the last 1 MiB.
constexpr std::size_t kBlockBytes = 4 * 1024 * 1024;
using Digest = std::array<unsigned char, 32>;

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_ || !EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr)) {
      throw std::runtime_error("SHA-256 is not available");
    }
  }
  void Add(const void* data, std::size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
  // Ends the context: it takes no more data afterwards, so a further hash needs a new Sha256.
  Digest Finish() {
    Digest digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_.get(), digest.data(), &size);
    return digest;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context_;
};

std::string Hex(const Digest& digest) {
  std::string text;
  // Two hex digits and the terminating null.
  char pair[3];
  for (unsigned char byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

// Feeds the whole-content hash one block digest at a time.
class ContentHasher {
 public:
  void Add(const char* data, std::size_t size) {
    while (size > 0) {
      // Stops at the block's end: with 3 MiB held and 2 MiB arriving, 1 MiB closes the block and
      // the next pass starts another.
      const std::size_t take = std::min(size, kBlockBytes - inBlock_);
      block_.Add(data, take);
      inBlock_ += take;
      data += take;
      size -= take;
      if (inBlock_ == kBlockBytes) FinishBlock();
    }
  }
  std::string Finish() {
    // Closes a short last block. Content that is an exact multiple of 4 MiB, or empty, has none
    // pending.
    if (inBlock_ > 0) FinishBlock();
    return Hex(whole_.Finish());
  }

 private:
  void FinishBlock() {
    const Digest digest = block_.Finish();
    whole_.Add(digest.data(), digest.size());
    block_ = Sha256();
    inBlock_ = 0;
  }

  Sha256 whole_;
  Sha256 block_;
  std::size_t inBlock_ = 0;
};

}  // namespace

std::string ContentHash(std::string_view bytes) {
  ContentHasher hasher;
  hasher.Add(bytes.data(), bytes.size());
  return hasher.Finish();
}

std::string ContentHashOfFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  ContentHasher hasher;
  std::vector<char> buffer(1024 * 1024);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and ends the loop, so only gcount() bytes of the buffer
    // are new.
    hasher.Add(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  return hasher.Finish();
}

}  // namespace zura::standin
