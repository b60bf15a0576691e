#include <cstdlib>

#include "platform/sha256_blocks.h"

namespace zura::platform::detail {

// Processors without x86's SHA extensions: the system's SHA-256 does all the hashing.
bool ProcessorHashesSha256() { return false; }

void HashSha256Blocks(std::uint32_t* /*state*/, const unsigned char* /*blocks*/, size_t /*count*/) { std::abort(); }

}  // namespace zura::platform::detail
