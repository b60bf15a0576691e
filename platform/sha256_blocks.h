#pragma once
// SHA-256's compression function on the processor's own SHA instructions (x86's SHA extensions),
// where it has them. Beside the system's SHA-256 for the platform's Sha256 (crypto.h): Wine's
// BCrypt hashes in plain C at about 200 MB/s, which made the content hash of a download and the
// unpacking's check of every entry cost more than receiving or writing the bytes; these
// instructions hash at well over 1 GB/s. Natively OpenSSL uses the same instructions.

#include <cstddef>
#include <cstdint>

namespace zura::platform::detail {

// Whether this processor has the instructions (and this build the code for them).
bool ProcessorHashesSha256();

// Runs the compression function over whole 64-byte blocks, updating state (the eight words of
// SHA-256's state, in order). Only where ProcessorHashesSha256().
void HashSha256Blocks(std::uint32_t state[8], const unsigned char* blocks, size_t count);

}  // namespace zura::platform::detail
