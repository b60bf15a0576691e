// The platform's SHA-256: the standard's vectors, and the same digests as the system's own SHA-256
// for every length around the block and padding boundaries, however the message is fed. On a
// processor with SHA instructions this holds the processor's path to the system's.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/crypto.h"
#include "platform/sha256_blocks.h"
#include "platform/system_sha256.h"

namespace zura::platform {
namespace {

std::string Hex(const Sha256Digest& digest) {
  std::string text;
  for (const std::uint8_t byte : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", byte);
    text += two;
  }
  return text;
}

std::string Message(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13 ^ i);
  return bytes;
}

TEST(Sha256, GivesTheStandardsDigests) {
  std::printf("SHA-256 through: %s\n",
              detail::SystemSha256::UsesProcessorInstructions() || !detail::ProcessorHashesSha256()
                  ? "the system's"
                  : "the processor's SHA instructions, by our own code");
  EXPECT_EQ(Hex(Sha256::Of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Sha256::Of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(Sha256::Of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Hex(Sha256::Of(std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, AgreesWithTheSystemsForEveryLengthAndEveryWayOfFeedingIt) {
  std::vector<size_t> sizes;
  for (size_t size = 0; size <= 200; ++size) sizes.push_back(size);
  for (const size_t size : {255u, 256u, 257u, 4095u, 4096u, 65599u, 1048576u + 55u}) sizes.push_back(size);
  const std::string all = Message(sizes.back());
  Sha256 hash;  // one object for every message: Finish starts it over
  detail::SystemSha256 system;
  for (const size_t size : sizes) {
    const std::string_view message = std::string_view(all).substr(0, size);
    system.Update(message);
    const Sha256Digest expected = system.Finish();
    EXPECT_EQ(Sha256::Of(message), expected) << size;
    for (const size_t piece : {1u, 7u, 63u, 64u, 65u, 1000u}) {
      for (size_t at = 0; at < message.size(); at += piece) hash.Update(message.substr(at, piece));
      EXPECT_EQ(hash.Finish(), expected) << size << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace zura::platform
